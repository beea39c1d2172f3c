/*
 * Defines the shared pieces of retention-time alignment tools: default parameters for a
 * transformation model, registration and checking of the common file and reference options, and
 * rewriting of mzML spectra files with computed transformations. A tool calls
 * registerOptionsAndFlagsMapAligners_ first, because it records the reference kind that
 * checkParameters_ later reads. checkParameters_ validates the option values before any alignment
 * runs. transformSpectraFiles_ then pairs the i-th spectra file with the i-th transformation,
 * relying on the size checks already done.
 */
#include <zelvor_cli/APPLICATIONS/MapAlignerBase.h>

#include <zelvor/analysis/alignment/MapAlignmentTransformer.h>
#include <zelvor/format/handlers/FileHandler.h>
#include <zelvor/base/ProgressLogger.h>
#include <zelvor/format/mzml/MzMLFile.h>
#include <zelvor/kernel/MSExperiment.h>

namespace Zelvor
{
  // For a model name M, the result holds "type" = M, limited to the known model types, and M's own
  // defaults under "M:" with a section description; a model with no parameters yields only "type".
  Param MapAlignerBase::getModelDefaults(const std::string& default_model)
  {
    Param params;
    params.setValue("type", ParamValue(default_model), "Type of model");
    params.setValidStrings("type", TransformationDescription::getModelTypes());
    const Param model_defaults = TransformationDescription::getDefaultParameters(default_model);
    // Skips the empty section so that no "M:" heading appears without content.
    if (!model_defaults.empty())
    {
      params.insert(default_model + ":", model_defaults);
      params.setSectionDescription(default_model, "Parameters for '" + default_model + "' model");
    }
    return params;
  }

  DRUVMapAlignerBase::DRUVMapAlignerBase(std::string name, std::string description) :
    DRUVBase(name, description, {}, true)
  {
  }

  // The formats string is split on commas, so "a,b" allows both formats for in, out and
  // reference:file. Must run before checkParameters_, which depends on ref_params_ set at the end.
  void DRUVMapAlignerBase::registerOptionsAndFlagsMapAligners_(const std::string& formats,
                                                               ReferenceParameterKind kind)
  {
    const StringList format_list = StringUtils::split(formats, ',');
    registerInputFileList_("in", "<files>", {}, "Input files to align (all must have the same file type)", true,
                           false);
    setValidFormats_("in", format_list);
    registerOutputFileList_("out", "<files>", {},
                            "Output files (same file type as 'in'). This option or 'trafo_out' has to be provided; "
                            "they can be used together.",
                            false, false);
    setValidFormats_("out", format_list);
    registerOutputFileList_("trafo_out", "<files>", {},
                            "Transformation output files. This option or 'out' has to be provided; they can be used "
                            "together.",
                            false, false);
    // Transformation files are always trafoXML, whatever formats the data files use.
    setValidFormats_("trafo_out", {"trafoXML"});
    registerInputFileList_("in_spectra_files", "<files>", {},
                           "Optional input spectra files (mzML) that will be transformed along with the alignment. "
                           "Size must match the number of input files.",
                           false, false);
    setValidFormats_("in_spectra_files", {"mzML"});
    registerOutputFileList_("out_spectra_files", "<files>", {},
                            "Optional output spectra files (mzML) corresponding to transformed in_spectra_files. Size "
                            "must match in_spectra_files.",
                            false, false);
    setValidFormats_("out_spectra_files", {"mzML"});

    if (kind != REFERENCE_NONE)
    {
      registerDRUVSubsection_("reference", "Options to define a reference file (use either 'file' or 'index', not both)");
      std::string description = "File to use as reference";
      if (kind == REFERENCE_SAME_FORMAT)
      {
        description += " (same file format as input files required)";
      }
      registerInputFile_("reference:file", "<file>", "", description, false, false);
      setValidFormats_("reference:file", format_list);
      registerIntOption_("reference:index", "<number>", 0,
                         "Use one of the input files as reference ('1' for the first file, etc.).\nIf '0', no explicit "
                         "reference is set - the algorithm will select a reference.",
                         false, false);
      // Only the lower bound can be set here; the upper bound depends on how many input files are
      // given and is checked in checkParameters_.
      setMinInt_("reference:index", 0);
    }
    // Remembered so that checkParameters_ reads the reference options only when they were
    // registered.
    ref_params_ = kind;
  }

  // Checks run in a fixed order, and the first failing one decides the logged message.
  DRUVBase::ExitCodes DRUVMapAlignerBase::checkParameters_()
  {
    const StringList ins = getStringList_("in");
    const StringList outs = getStringList_("out");
    const StringList trafos = getStringList_("trafo_out");
    const StringList spectra_ins = getStringList_("in_spectra_files");
    const StringList spectra_outs = getStringList_("out_spectra_files");

    auto fail = [this](const std::string& message) {
      writeLogError_(message);
      return BAD_PARAMETERS;
    };
    // Output is optional, but when given it must pair one-to-one with the inputs: 3 inputs with 2
    // outputs fails.
    if (!outs.empty() && outs.size() != ins.size())
    {
      return fail("Error: The number of data input and output files has to be equal (parameters 'in'/'out')");
    }
    if (outs.empty() && trafos.empty())
    {
      return fail("Error: Data output or transformation output files have to be provided (parameters "
                  "'out'/'trafo_out')");
    }
    if (!trafos.empty() && trafos.size() != ins.size())
    {
      return fail("Error: The number of data input and transformation output files has to be equal (parameters "
                  "'in'/'trafo_out')");
    }
    // Each input's detected type is compared with the first file's type.
    const FileTypes::Type in_type = FileHandler::getType(ins.front());
    for (const auto& file : ins)
    {
      if (FileHandler::getType(file) != in_type)
      {
        return fail("Error: All input files (parameter 'in') must have the same format!");
      }
    }
    // Giving either spectra list requires both: with 3 inputs, 3 spectra inputs and no spectra
    // outputs, the second check fails.
    if (!spectra_ins.empty() || !spectra_outs.empty())
    {
      if (spectra_ins.size() != ins.size())
      {
        return fail("Error: The number of spectra input files has to be equal to the number of main input files "
                    "(parameters 'in_spectra_files'/'in')");
      }
      if (spectra_outs.size() != spectra_ins.size())
      {
        return fail("Error: The number of spectra input and output spectra files has to be equal (parameters "
                    "'in_spectra_files'/'out_spectra_files')");
      }
    }
    if (ref_params_ != REFERENCE_NONE)
    {
      const int reference_index = getIntOption_("reference:index");
      const std::string reference_file = getStringOption_("reference:file");
      // The index is 1-based, so with 3 inputs the values 0 to 3 pass and 4 fails.
      if (reference_index > static_cast<int>(ins.size()))
      {
        return fail("Error: Value of parameter 'reference:index' must not be higher than the number of input files");
      }
      // Index 0 means "not set", so combining it with a reference file is accepted.
      if (reference_index != 0 && !reference_file.empty())
      {
        return fail("Error: Parameters 'reference:index' and 'reference:file' cannot be used together");
      }
      // Only REFERENCE_SAME_FORMAT checks the reference file's type; REFERENCE_ANY_FORMAT accepts
      // any type.
      if (ref_params_ == REFERENCE_SAME_FORMAT && !reference_file.empty() &&
          FileHandler::getType(reference_file) != in_type)
      {
        return fail("Error: Reference file must have the same format as other input files (parameters "
                    "'reference:file'/'in')");
      }
    }
    return SUCCESS;
  }

  // Returns without work when either list is empty. Otherwise it indexes output_files and
  // transformations by the input position, so the equal sizes enforced in checkParameters_ are
  // needed.
  void DRUVMapAlignerBase::transformSpectraFiles_(const StringList& input_files, const StringList& output_files,
                                                  const std::vector<TransformationDescription>& transformations,
                                                  bool store_original_rt)
  {
    if (input_files.empty() || output_files.empty())
    {
      return;
    }
    ProgressLogger progress;
    progress.setLogType(log_type_);
    progress.startProgress(0, static_cast<std::int64_t>(input_files.size()), "transforming spectra files");
    MzMLFile mzml;
    mzml.setLogType(static_cast<int>(log_type_));
    for (std::size_t i = 0; i < input_files.size(); ++i)
    {
      // Progress is set before each file is handled, so it counts the files already finished.
      progress.setProgress(static_cast<std::int64_t>(i));
      // A new experiment is made on each pass, so only one run is held in memory at a time.
      MSExperiment experiment;
      mzml.load(input_files[i], experiment);
      MapAlignmentTransformer::transformRetentionTimes(experiment, transformations[i], store_original_rt);
      // Adds an alignment processing record before storing, so the output file documents the
      // change.
      addDataProcessing_(experiment, getProcessingInfo_(DataProcessing::ALIGNMENT));
      mzml.store(output_files[i], experiment);
    }
    progress.endProgress();
  }
} // namespace Zelvor

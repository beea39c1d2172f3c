// Base of tools that align the retention times of several runs.
#pragma once

#include <zelvor_cli/APPLICATIONS/DRUVBase.h>

#include <zelvor/kernel/TransformationDescription.h>

namespace Zelvor
{
  struct MapAlignerBase
  {
    // Default parameters of a retention-time model: "type" with the model name and the
    // model's parameters in the section named after it.
    static Param getModelDefaults(const std::string& default_model);
  };

  class DRUVMapAlignerBase : public DRUVBase, public MapAlignerBase
  {
  public:
    enum ReferenceParameterKind
    {
      REFERENCE_NONE = 0,        // no reference options
      REFERENCE_SAME_FORMAT = 1, // a reference file must have the inputs' format
      REFERENCE_ANY_FORMAT = 2   // reference options without that check
    };

    DRUVMapAlignerBase(std::string name, std::string description);

  protected:
    // Registers in, out, trafo_out, in_spectra_files, out_spectra_files and, unless
    // REFERENCE_NONE, the "reference" section. `formats` is a comma-separated list.
    void registerOptionsAndFlagsMapAligners_(const std::string& formats, ReferenceParameterKind kind);

    // SUCCESS, or BAD_PARAMETERS after an error line.
    ExitCodes checkParameters_();

    // Loads each spectra file (mzML), applies its transformation, adds the processing record, stores it.
    void transformSpectraFiles_(const StringList& input_files, const StringList& output_files,
                                const std::vector<TransformationDescription>& transformations,
                                bool store_original_rt);

  private:
    ReferenceParameterKind ref_params_ = REFERENCE_NONE;
  };
} // namespace Zelvor

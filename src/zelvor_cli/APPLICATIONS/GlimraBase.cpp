#include <zelvor_cli/APPLICATIONS/DRUVGlimraBase.h>

#include <zelvor/kernel/GlimraDataAccessHelper.h>
#include <zelvor/analysis/dia/runs/SwathFile.h>
#include <zelvor/analysis/dia/runs/SwathWindowLoader.h>
#include <zelvor/analysis/dia/runs/TargetedDataFileLoader.h>
#include <zelvor/base/Exception.h>
#include <zelvor/base/File.h>
#include <zelvor/format/handlers/FileHandler.h>
#include <zelvor/base/LogStream.h>
#include <zelvor/base/ProgressLogger.h>
#include <zelvor/format/mzml/MSDataWritingConsumer.h>
#include <zelvor/format/grzpq/TransitionParquetFile.h>
#include <zelvor/format/parquet/MSChromatogramParquetConsumer.h>
#include <zelvor/format/parquet/MobilogramParquetConsumer.h>
#include <zelvor/format/pqp/TransitionPQPFile.h>
#include <zelvor/format/sqmass/MSDataSqlConsumer.h>
#include <zelvor/format/traml/TraMLFile.h>
#include <zelvor/format/transitiontsv/TransitionTSVFile.h>
#include <zelvor/kernel/ExperimentalSettings.h>
#include <zelvor/kernel/TargetedExperiment.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <tuple>

namespace Zelvor
{
  namespace
  {
    // With split input every file holds windows of its own: an isolation window found in two
    // files means the files are whole runs, which one split run would merge. The message, or
    // empty when every window comes from one file.
    std::string windowInTwoFiles(const std::vector<Glimra::SwathMap>& maps, const std::vector<std::string>& map_files)
    {
      std::map<std::tuple<double, double, double, double>, std::string> owner;
      for (std::size_t i = 0; i < maps.size() && i < map_files.size(); ++i)
      {
        const auto& m = maps[i];
        if (m.ms1) continue;
        const auto [it, added] = owner.emplace(std::make_tuple(m.lower, m.upper, m.imLower, m.imUpper), map_files[i]);
        if (added || it->second == map_files[i]) continue;
        std::ostringstream text;
        text << "The input files '" << it->second << "' and '" << map_files[i] << "' both hold the isolation window "
             << m.lower << "-" << m.upper;
        if (m.imLower >= 0 && m.imUpper >= 0) text << " (ion mobility " << m.imLower << "-" << m.imUpper << ")";
        text << ": with split_file_input each file holds its own windows of one run. Give whole runs without "
                "split_file_input.";
        return text.str();
      }
      return {};
    }

    void warnIfCcsIonMobility(const std::vector<Glimra::SwathMap>& maps)
    {
      for (const auto& m : maps)
      {
        if (!m.sptr || m.sptr->getNrSpectra() == 0) continue;
        const Glimra::SpectrumPtr spectrum = m.sptr->getSpectrumById(0);
        for (const auto& array : spectrum->getDataArrays())
        {
          const std::string& d = array->description;
          if (d.find("MS:1002954") != std::string::npos || d.find("UO:0000324") != std::string::npos ||
              d.find("collision cross section") != std::string::npos)
          {
            getThreadLocalLogWarn()
              << "Warning: Ion mobility data appears to be in CCS (Collisional Cross Section) format. "
                 "Glimra expects ion mobility in 1/K0 (inverse reduced ion mobility) units. "
                 "Results may be incorrect if the spectral library also uses 1/K0 units. "
                 "Consider converting the data or using a CCS-based spectral library."
              << std::endl;
            return;
          }
        }
        return;
      }
    }

    const char* mapKind(const Glimra::SwathMap& map)
    {
      return map.sptr && map.sptr->getNrSpectra() > 0 ? "DIA/PRM (spectra-based)" : "SRM/MRM (chromatogram-only)";
    }
  } // namespace

  DRUVGlimraBase::DRUVGlimraBase(std::string tool_name, std::string tool_description,
                                 const std::vector<Citation>& citations)
    : DRUVBase(tool_name, tool_description, citations, true)
  {
  }

  DRUVGlimraBase::~DRUVGlimraBase() = default;

  bool DRUVGlimraBase::detectPasefWindows_(const std::vector<Glimra::SwathMap>& maps)
  {
    return std::any_of(maps.begin(), maps.end(),
                       [](const Glimra::SwathMap& m) { return !m.ms1 && m.imLower >= 0 && m.imUpper >= 0; });
  }

#define GLIMRA_DEBUG(level, expression)                                                                   \
  do                                                                                                      \
  {                                                                                                       \
    if (debug_level_ >= (level))                                                                          \
    {                                                                                                     \
      std::ostringstream debug_text_;                                                                     \
      debug_text_ << expression;                                                                          \
      getThreadLocalLogDebug() << File::basename(__FILE__) << "(" << __LINE__ << "): " << debug_text_.str() \
                               << std::endl;                                                              \
    }                                                                                                     \
  } while (false)

  bool DRUVGlimraBase::loadSwathFiles(const std::vector<std::string>& file_list,
                                      std::shared_ptr<ExperimentalSettings>& exp_meta,
                                      std::vector<Glimra::SwathMap>& swath_maps, std::vector<std::string>& map_files,
                                      const bool split_file, const std::string& tmp, const std::string& readoptions,
                                      const std::string& swath_windows_file, const double min_upper_edge_dist,
                                      const bool force, const bool sort_swath_maps, const bool prm,
                                      Interfaces::IMSDataConsumer* plugin_consumer)
  {
    loadSwathFiles_(file_list, split_file, tmp, readoptions, exp_meta, swath_maps, map_files, plugin_consumer);
    if (split_file)
    {
      const std::string repeated = windowInTwoFiles(swath_maps, map_files);
      if (!repeated.empty())
      {
        getThreadLocalLogError() << repeated << std::endl;
        return false;
      }
    }

    // All maps must be of one kind: spectra (DIA/PRM) or chromatograms only (SRM/MRM).
    if (!swath_maps.empty())
    {
      const bool first_spectra = swath_maps[0].sptr && swath_maps[0].sptr->getNrSpectra() > 0;
      for (std::size_t i = 1; i < swath_maps.size(); ++i)
      {
        const bool spectra = swath_maps[i].sptr && swath_maps[i].sptr->getNrSpectra() > 0;
        if (spectra != first_spectra)
        {
          throw Exception::IncompatibleInput(
            __FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
            "Mixed input file types detected. All input files must be of the same type. First file '" + map_files[0] +
              "' is " + mapKind(swath_maps[0]) + ", but file '" + map_files[i] + "' is " + mapKind(swath_maps[i]) +
              ". Please ensure all input files are either chromatogram-only (SRM/MRM) or spectra-based (DIA/PRM).");
        }
      }
    }

    if (!swath_windows_file.empty())
    {
      SwathWindowLoader::annotateSwathMapsFromFile(swath_windows_file, swath_maps, sort_swath_maps, force);
    }

    for (std::size_t i = 0; i < swath_maps.size(); ++i)
    {
      const auto& m = swath_maps[i];
      GLIMRA_DEBUG(1, "Found swath map " << i << " with lower " << m.lower << " and upper " << m.upper
                                         << " and im Lower bounds of " << m.imLower << " and im Upper bounds of "
                                         << m.imUpper << " and " << (m.sptr ? m.sptr->getNrSpectra() : 0)
                                         << " spectra.");
    }

    std::vector<std::pair<double, double>> windows;
    bool im_windows = false;
    for (const auto& m : swath_maps)
    {
      if (m.ms1) continue;
      windows.emplace_back(m.lower, m.upper);
      if (m.imLower >= 0 && m.imUpper >= 0) im_windows = true;
    }
    std::sort(windows.begin(), windows.end());

    for (std::size_t i = 1; i < windows.size(); ++i)
    {
      const double end = windows[i - 1].second - min_upper_edge_dist;
      const double next = windows[i].first;
      GLIMRA_DEBUG(1, "Extraction will go up to " << end << " and continue at " << next);
      if (prm) continue;
      if (next - end > 0.01)
      {
        getThreadLocalLogWarn() << "Extraction will have a gap between " << end << " and " << next << std::endl;
        if (!force)
        {
          getThreadLocalLogError() << "Extraction windows have a gap. Will abort (override with -force)" << std::endl;
          return false;
        }
      }
      if (!im_windows && end - next > 0.01)
      {
        getThreadLocalLogWarn() << "Extraction will overlap between " << end << " and " << next << "!\n"
                                << "This will lead to multiple extraction of the transitions in the overlapping region "
                                << "which will lead to duplicated output. It is very unlikely that you want this."
                                << "\n"
                                << "Please fix this by providing an appropriate extraction file with -swath_windows_file"
                                << std::endl;
        if (!force)
        {
          getThreadLocalLogError() << "Extraction windows overlap. Will abort (override with -force)" << std::endl;
          return false;
        }
      }
    }

    warnIfCcsIonMobility(swath_maps);
    return true;
  }

  void DRUVGlimraBase::loadSwathFiles_(const std::vector<std::string>& file_list, const bool split_file,
                                       const std::string& tmp, const std::string& readoptions,
                                       std::shared_ptr<ExperimentalSettings>& exp_meta,
                                       std::vector<Glimra::SwathMap>& swath_maps, std::vector<std::string>& map_files,
                                       Interfaces::IMSDataConsumer* plugin_consumer)
  {
    // An empty list would leave nothing to read (and the single-file branch reading past the end).
    if (file_list.empty())
    {
      throw Exception::IllegalArgument(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                       "No input file given: a run needs at least one file.");
    }
    SwathFile loader;
    loader.setLogType(log_type_);

    auto load_one = [&](const std::string& file) -> std::vector<Glimra::SwathMap> {
      switch (FileHandler::getTypeByFileName(file))
      {
        case FileTypes::MZXML: return loader.loadMzXML(file, tmp, exp_meta, readoptions);
        case FileTypes::MZML:
          if (readoptions == "onDisc") return loader.loadOnDisc(file, exp_meta, plugin_consumer);
          return TargetedDataFileLoader::loadFile(file, tmp, exp_meta, readoptions, plugin_consumer);
        case FileTypes::SQMASS: return loader.loadSqMass(file, exp_meta);
        case FileTypes::RAW: return loader.loadThermoRaw(file, tmp, exp_meta, readoptions, plugin_consumer);
        case FileTypes::BRUKER_D: return loader.loadBrukerTdf(file, tmp, exp_meta, readoptions);
        default:
          throw Exception::IncompatibleInput(
            __FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
            "Input file needs to have a supported extension (mzML, mzXML, sqMass, .d (Bruker TDF), raw (Thermo))");
      }
    };

    if (split_file)
    {
      swath_maps = loader.loadSplit(file_list, tmp, exp_meta, readoptions, &map_files);
    }
    else if (file_list.size() == 1)
    {
      swath_maps = load_one(file_list[0]);
      map_files.assign(swath_maps.size(), file_list[0]);
    }
    else
    {
      for (const auto& file : file_list)
      {
        for (auto& m : load_one(file))
        {
          swath_maps.push_back(std::move(m));
          map_files.push_back(file);
        }
      }
    }
  }

  Glimra::LightTargetedExperiment DRUVGlimraBase::loadTransitionList(const FileTypes::Type& tr_type,
                                                                     const std::string& tr_file,
                                                                     const Param& tsv_reader_param)
  {
    return loadTransitionList(tr_type, tr_file, tsv_reader_param, nullptr);
  }

  Glimra::LightTargetedExperiment DRUVGlimraBase::loadTransitionList(const FileTypes::Type& tr_type,
                                                                     const std::string& tr_file,
                                                                     const Param& tsv_reader_param,
                                                                     GlimraLibraryIDNormalizer::SourceIDMapping* mapping)
  {
    Glimra::LightTargetedExperiment result;
    GlimraLibraryIDNormalizer::SourceIDMapping local;
    ProgressLogger progress;
    progress.setLogType(log_type_);

    if (tr_type == FileTypes::TRAML)
    {
      progress.startProgress(0, 1, "Load TraML file");
      TargetedExperiment targeted;
      TraMLFile reader;
      reader.setLogType(ProgressLogger::NO_PROGRESS);
      reader.load(tr_file, targeted);
      GlimraDataAccessHelper::convertTargetedExp(targeted, result);
      progress.endProgress();
    }
    else if (tr_type == FileTypes::PQP)
    {
      progress.startProgress(0, 1, "Load PQP file");
      TransitionPQPFile().convertPQPToTargetedExperiment(tr_file, result, false);
      progress.endProgress();
    }
    else if (tr_type == FileTypes::TSV)
    {
      progress.startProgress(0, 1, "Load TSV file");
      TransitionTSVFile reader;
      reader.setParameters(tsv_reader_param);
      reader.convertTSVToTargetedExperiment(tr_file, FileTypes::TSV, result);
      progress.endProgress();
    }
    else if (tr_type == FileTypes::GRZPQ)
    {
      progress.startProgress(0, 1, "Load Parquet library");
      TransitionParquetFile().convertParquetToTargetedExperiment(tr_file, result, mapping != nullptr ? &local : nullptr);
      progress.endProgress();
    }
    else
    {
      getThreadLocalLogError() << "Provide valid TraML, TSV, PQP or GRZPQ transition file." << std::endl;
      throw Exception::IncompatibleInput(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, "Need to provide valid input file.");
    }

    if (tr_type == FileTypes::TRAML || tr_type == FileTypes::TSV)
    {
      local = GlimraLibraryIDNormalizer::normalizeSourceIDs(result);
    }
    else
    {
      GlimraLibraryIDNormalizer::validateCanonicalIDs(result);
      if (tr_type == FileTypes::PQP && mapping != nullptr)
      {
        for (const auto& [library_id, source_id] : TransitionPQPFile::getPQPCurrentIDToTraMLIDMap(tr_file, "PRECURSOR"))
        {
          if (source_id.empty()) continue;
          local.library_to_source_precursor[library_id] = source_id;
          auto [it, inserted] = local.source_to_library_precursor.emplace(source_id, library_id);
          if (!inserted && it->second != library_id)
          {
            throw Exception::ParseError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, tr_file,
                                        "PQP precursor TRAML_ID '" + source_id + "' maps to multiple PRECURSOR.ID values");
          }
        }
        for (const auto& [library_id, source_id] : TransitionPQPFile::getPQPCurrentIDToTraMLIDMap(tr_file, "TRANSITION"))
        {
          if (!source_id.empty()) local.library_to_source_transition[library_id] = source_id;
        }
      }
    }
    if (mapping != nullptr) *mapping = std::move(local);
    return result;
  }

  void DRUVGlimraBase::prepareChromOutput(Interfaces::IMSDataConsumer** chromatogramConsumer,
                                          const std::shared_ptr<ExperimentalSettings>& exp_meta,
                                          const Glimra::LightTargetedExperiment& transition_exp,
                                          const std::string& out_chrom, const std::uint64_t run_id,
                                          const std::string& run_name)
  {
    if (out_chrom.empty())
    {
      *chromatogramConsumer = new NoopMSDataWritingConsumer("");
      return;
    }
    const FileTypes::Type type = FileHandler::getType(out_chrom);
    if (type == FileTypes::SQMASS)
    {
      *chromatogramConsumer = new MSDataSqlConsumer(out_chrom, run_id, 500, false, true, 0.0001);
    }
    else if (type == FileTypes::XIC)
    {
      auto consumer = std::make_unique<MSChromatogramParquetConsumer>(out_chrom, run_id, run_name, transition_exp);
      consumer->setExpectedSize(0, transition_exp.getTransitions().size());
      *chromatogramConsumer = consumer.release();
    }
    else
    {
      auto consumer = std::make_unique<PlainMSDataWritingConsumer>(out_chrom);
      consumer->setExpectedSize(0, transition_exp.getTransitions().size());
      if (exp_meta) consumer->setExperimentalSettings(*exp_meta);
      consumer->getOptions().setWriteIndex(true);
      consumer->addDataProcessing(getProcessingInfo_(static_cast<DataProcessing::ProcessingAction>(3)));
      NumpressConfig mass_time;
      mass_time.scheme = NumpressConfig::Scheme::LINEAR;
      mass_time.linear_mass_accuracy = 0.05;
      NumpressConfig intensity;
      intensity.scheme = NumpressConfig::Scheme::SLOF;
      consumer->getOptions().setNumpressConfigurationMassTime(mass_time);
      consumer->getOptions().setNumpressConfigurationIntensity(intensity);
      consumer->getOptions().setCompression(true);
      *chromatogramConsumer = consumer.release();
    }
  }

  void DRUVGlimraBase::prepareMobilogramOutput(std::unique_ptr<MobilogramParquetConsumer>& mobilogramConsumer,
                                               const std::shared_ptr<ExperimentalSettings>&,
                                               const Glimra::LightTargetedExperiment& transition_exp,
                                               const std::string& out_mobilogram, const std::uint64_t run_id,
                                               const std::string& run_name)
  {
    if (out_mobilogram.empty())
    {
      mobilogramConsumer.reset();
      return;
    }
    const FileTypes::Type type = FileHandler::getType(out_mobilogram);
    if (type != FileTypes::XIM)
    {
      throw Exception::InvalidParameter(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                       "Unsupported mobilogram output type: " + FileTypes::typeToName(type));
    }
    mobilogramConsumer = std::make_unique<MobilogramParquetConsumer>(out_mobilogram, run_id, run_name, transition_exp);
    mobilogramConsumer->setExpectedSize(transition_exp.getTransitions().size());
  }
} // namespace Zelvor

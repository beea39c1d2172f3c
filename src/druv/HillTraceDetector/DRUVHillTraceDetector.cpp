/*
 * A command-line tool that loads only the MS1 spectra of an mzML, Bruker .d or raw run, puts them
 * in retention-time order and detects hills and isotope-pattern features. It writes the features
 * as featureXML, and can also write the hills and the features as TSV. The algorithm_ member holds
 * both the parameters and the loaded run, so main_ must set parameters, load into getMSData(),
 * call prepareSpectra_ and then run, in that order. Each phase is wrapped in its own one-step
 * progress bracket and timed with a single StopWatch that is reset between phases.
 */
#include "DRUVHillTraceDetector.h"

#include <zelvor/base/File.h>
#include <zelvor/base/FileTypes.h>
#include <zelvor/base/LogStream.h>
#include <zelvor/base/ProgressLogger.h>
#include <zelvor/base/StopWatch.h>
#include <zelvor/format/PeakFileOptions.h>
#include <zelvor/format/featurexml/FeatureXMLFile.h>
#include <zelvor/format/handlers/ExperimentFiles.h>
#include <zelvor/kernel/FeatureMap.h>

#include <algorithm>
#include <vector>

namespace Zelvor
{
  DRUVHillTraceDetector::DRUVHillTraceDetector()
    : DRUVBase("HillTraceDetector", "Feature detection for LC-MS1 data (EXPERIMENTAL)", {}, true)
  {
  }

  DRUVHillTraceDetector::~DRUVHillTraceDetector() = default;

  void DRUVHillTraceDetector::registerToolOptions_()
  {
    registerInputFile_("in", "<file>", "", "Input mzML file (centroided data)");
    setValidFormats_("in", {"mzML", "d", "raw"}, true);
    registerOutputFile_("out", "<file>", "", "Output featureXML file");
    setValidFormats_("out", {"featureXML"}, true);
    // The trailing false makes this output optional; main_ writes the feature TSV only when a path
    // is given.
    registerOutputFile_("out_tsv", "<file>", "", "Optional: output TSV file (Biosaur2 format)", false);
    setValidFormats_("out_tsv", {"tsv"}, true);
    registerOutputFile_("out_hills", "<file>", "", "Optional: write detected hills to TSV", false);
    setValidFormats_("out_hills", {"tsv"}, true);
    // With this flag and no out_hills path, the hills file path is derived from the featureXML
    // path through defaultHillsPath.
    registerFlag_("write_hills", "Force writing of hills file even if no output path was provided");
    // Exposes every algorithm parameter on the command line; main_ copies the same keys back into
    // the algorithm.
    registerFullParam_(algorithm_.getDefaults());
  }

  void DRUVHillTraceDetector::prepareSpectra_(MSExperiment& run) const
  {
    // Hills link the spectra in the order they stand, so they must follow retention time.
    if (!run.isSorted(false))
    {
      getThreadLocalLogWarn() << "Warning: the MS1 spectra of the input are not in retention-time order; they are sorted by "
                                 "retention time before detection."
                              << std::endl;
      run.sortSpectra(false);
    }
    // Every point of a profile peak can start a hill of its own: near-duplicate features.
    const auto profile = std::count_if(run.begin(), run.end(), [](const MSSpectrum& spectrum) {
      return spectrum.getType() == SpectrumSettings::SpectrumType::PROFILE;
    });
    if (profile > 0)
    {
      getThreadLocalLogWarn() << "Warning: " << profile << " of the " << run.size()
                              << " MS1 spectra of the input are profile spectra. Hills are made of their raw points, so one "
                                 "peak can give several near-duplicate features (same m/z, neighbouring times). Centroid the "
                                 "spectra first (peak picking) for one feature per peptide ion."
                              << std::endl;
    }
  }

  DRUVBase::ExitCodes DRUVHillTraceDetector::main_(int, const char**)
  {
    const std::string in = getStringOption_("in");
    const std::string out = getStringOption_("out");
    const std::string out_tsv = getStringOption_("out_tsv");
    const std::string out_hills = getStringOption_("out_hills");
    const bool write_hills = getFlag_("write_hills");

    // copySubset against the algorithm defaults keeps only the keys the algorithm knows, which
    // drops tool options such as in and out.
    algorithm_.setParameters(getParam_().copySubset(algorithm_.getDefaults()));
    algorithm_.setLogType(log_type_);

    ProgressLogger progress;
    progress.setLogType(log_type_);
    StopWatch watch;
    auto& info = getThreadLocalLogInfo();

    progress.startProgress(0, 1, "Loading input mzML");
    watch.start();
    PeakFileOptions options;
    // Clearing the levels first and then adding level 1 means only MS1 spectra are loaded, so MS2
    // scans never reach the hill detection.
    options.clearMSLevels();
    options.addMSLevel(1);
    // Loads straight into the algorithm's own data store, which run() reads later.
    ExperimentFiles::loadExperiment(in, algorithm_.getMSData(), {FileTypes::MZML, FileTypes::BRUKER_D, FileTypes::RAW},
                                    options, log_type_);
    watch.stop();
    progress.setProgress(1);
    progress.endProgress();
    info << "Loaded input file in " << watch.toString() << std::endl;
    // An empty run is only a warning: detection still runs and an empty featureXML is written.
    if (algorithm_.getMSData().getSpectra().empty())
    {
      getThreadLocalLogWarn() << "Warning: " << in
                              << " holds no MS1 spectra. The detection reads MS1 spectra only, so it finds no feature; check that "
                                 "the run was acquired with MS1 scans and that they were not filtered out on conversion."
                              << std::endl;
    }
    // Must come after loading and before run(), because hills link spectra in the order they are
    // stored.
    prepareSpectra_(algorithm_.getMSData());

    progress.startProgress(0, 1, "Preprocessing and feature finding");
    watch.reset();
    watch.start();
    FeatureMap feature_map;
    // run() fills hills and features next to feature_map; hills feed the optional hills file and
    // features feed the count and the feature TSV.
    std::vector<Biosaur2Algorithm::Hill> hills;
    std::vector<Biosaur2Algorithm::PeptideFeature> features;
    algorithm_.run(feature_map, hills, features);
    watch.stop();
    feature_map.setPrimaryMSRunPath({getFlag_("test") ? "file://" + File::basename(in) : in}, algorithm_.getMSData());
    addDataProcessing_(feature_map, getProcessingInfo_(DataProcessing::QUANTITATION));
    progress.setProgress(1);
    progress.endProgress();
    info << "Preprocessing and feature finding took " << watch.toString() << std::endl;

    progress.startProgress(0, 1, "Writing featureXML output");
    watch.reset();
    watch.start();
    FeatureXMLFile().store(out, feature_map);
    watch.stop();
    progress.setProgress(1);
    progress.endProgress();
    // The reported count comes from the features vector, not from feature_map.
    info << "Wrote " << features.size() << " features to: " << out << std::endl;
    info << "Writing featureXML took " << watch.toString() << std::endl;

    // For example, write_hills set with no out_hills writes to defaultHillsPath(out), while a
    // given out_hills path writes there even without the flag.
    if (write_hills || !out_hills.empty())
    {
      const std::string path = out_hills.empty() ? Biosaur2Algorithm::defaultHillsPath(out) : out_hills;
      progress.startProgress(0, 1, "Writing hills TSV");
      watch.reset();
      watch.start();
      algorithm_.writeHills(hills, path);
      watch.stop();
      progress.setProgress(1);
      progress.endProgress();
      info << "Writing hills TSV took " << watch.toString() << std::endl;
    }

    // The feature TSV is written last and only when a path was given.
    if (!out_tsv.empty())
    {
      progress.startProgress(0, 1, "Writing feature TSV");
      watch.reset();
      watch.start();
      algorithm_.writeTSV(features, out_tsv);
      watch.stop();
      progress.setProgress(1);
      progress.endProgress();
      info << "Writing feature TSV took " << watch.toString() << std::endl;
    }
    return SUCCESS;
  }
} // namespace Zelvor

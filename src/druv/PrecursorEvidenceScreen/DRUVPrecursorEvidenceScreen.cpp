// PrecursorEvidenceScreen: options, the run road, aggregation, decoy handling and output.
#include "DRUVPrecursorEvidenceScreen.h"

#include <zelvor/analysis/dia/library/PrecursorEvidenceScreen.h>
#include <zelvor/analysis/dia/library/TransitionListLoader.h>
#include <zelvor/base/Exception.h>
#include <zelvor/base/File.h>
#include <zelvor/format/handlers/FileHandler.h>
#include <zelvor/base/LogStream.h>
#include <zelvor/base/SystemSettings.h>
#include <zelvor/base/TempDir.h>
#include <zelvor/format/grzpq/TransitionParquetFile.h>
#include <zelvor/format/pqp/TransitionPQPFile.h>
#include <zelvor/format/transitiontsv/TransitionTSVFile.h>
#include <zelvor/kernel/ExperimentalSettings.h>

#include <cmath>
#include <memory>
#include <unordered_map>
#include <unordered_set>

using namespace Zelvor;

DRUVPrecursorEvidenceScreen::DRUVPrecursorEvidenceScreen()
  : DRUVGlimraBase("PrecursorEvidenceScreen", "Filter transition-list precursors by quick raw-data evidence.", {})
{
}

DRUVPrecursorEvidenceScreen::~DRUVPrecursorEvidenceScreen() = default;

// The Algorithm and Library subsections registered at the end are filled by
// getSubsectionDefaults_; every other option is read once in main_.
void DRUVPrecursorEvidenceScreen::registerToolOptions_()
{
  // main_ groups these paths into runs: each file is its own run unless split_file_input puts all
  // of them into a single run.
  registerInputFileList_("in", "<files>", {}, "Input mzML/sqMass files. By default each file is treated as one run.",
                         true, false);
  setValidFormats_("in", {"mzML", "mzXML", "sqMass", "d"}, true);
  registerInputFile_("tr", "<file>", "", "Input transition file ('TraML', 'tsv', 'pqp', or 'grzpq').", true, false);
  setValidFormats_("tr", {"traML", "tsv", "pqp", "grzpq"}, true);
  // Empty by default; main_ hands it to TransitionListLoader::listType and stops with
  // TOOL_CHECK_FAILED when no type can be resolved.
  registerStringOption_("tr_type", "<type>", "",
                        "Input transition file type. Default: determined from file extension or content.", false,
                        false);
  setValidStrings_("tr_type", {"traML", "tsv", "pqp", "grzpq"});
  registerOutputFile_("out", "<file>", "", "Filtered output transition file.", true, false);
  setValidFormats_("out", {"tsv", "pqp", "grzpq"}, true);
  // When this does not name a type, main_ falls back to the output file name, and fails if that
  // gives no type either.
  registerStringOption_("out_type", "<type>", "", "Output transition file type. Default: determined from file extension.",
                        false, false);
  setValidStrings_("out_type", {"tsv", "pqp", "grzpq"});
  // main_ counts, for each precursor id, the runs that supported it; 'all' keeps ids whose count
  // equals the number of runs.
  registerStringOption_("aggregation_method", "<any|all>", "any",
                        "How to combine evidence across multiple input runs. 'any' keeps a target if it is supported "
                        "in at least one run; 'all' requires support in every run.",
                        false, true);
  setValidStrings_("aggregation_method", {"any", "all"});
  // main_ maps these strings onto PrecursorEvidenceScreen::DecoyHandling; a string that matches
  // neither keep option becomes REMOVE.
  registerStringOption_("decoy_handling", "<remove|keep_all|keep_matching>", "remove",
                        "How to handle decoys in the output. 'remove' writes target-only output. 'keep_all' keeps all "
                        "original decoys. 'keep_matching' keeps decoys whose peptide_ref maps to a kept target after "
                        "removing decoy_prefix.",
                        false, true);
  setValidStrings_("decoy_handling", {"remove", "keep_all", "keep_matching"});
  // main_ also passes this prefix to materializeDecoyPrefix after loading and to keptSubset,
  // whatever decoy_handling is.
  registerStringOption_("decoy_prefix", "<prefix>", "DECOY_",
                        "Prefix used by decoy_handling=keep_matching to map decoy peptide_ref values back to target "
                        "peptide_ref values.",
                        false, true);
  // One value feeds the MS1 and MS2 extraction parameters and the SWATH load options alike.
  registerDoubleOption_("min_upper_edge_dist", "<double>", 0.0,
                        "Minimal distance to the upper edge of a SWATH window to still consider a precursor, in "
                        "Thomson.",
                        false, true);
  setMinFloat_("min_upper_edge_dist", 0.0);
  // The flag is read again for each run; if it is unset, detectPasefWindows_ can switch it on for
  // that run only.
  registerFlag_("pasef", "Data is PASEF data. If omitted, the tool auto-detects ion mobility SWATH windows.", false);
  registerFlag_("prm", "Data is targeted DIA / PRM-like data with potentially overlapping DIA windows.", true);
  registerFlag_("force", "Override SWATH window gap/overlap sanity checks.", true);
  registerInputFile_("swath_windows_file", "<file>", "",
                     "Optional tab-separated file containing SWATH windows for extraction: lower_offset upper_offset. "
                     "The first line is a header and will be skipped.",
                     false, false);
  registerFlag_("sort_swath_maps", "Sort input SWATH files when matching to SWATH windows from swath_windows_file.",
                true);
  registerFlag_("split_file_input",
                "Treat all input files as one split SWATH run, with each file containing one SWATH window.", true);
  // With 'cache', main_ creates a fresh TempDir under tempDirectory for each run and loads that
  // run through it.
  registerStringOption_("readOptions", "<normal|cache>", "normal",
                        "Whether to run directly on input data or cache data to disk first. If 'cache', set "
                        "tempDirectory as needed.",
                        false, true);
  setValidStrings_("readOptions", {"normal", "cache"});
  // main_ makes this path absolute and appends a '/' when it lacks one.
  registerStringOption_("tempDirectory", "<tmp>", SystemSettings::getTempDirectory(),
                        "Temporary directory for cached data.", false, true);
  registerFlag_("keep_cached_files", "If set, do not remove cached files created in tempDirectory.", false);
  // Read through getThreadOption_ and handed unchanged to PrecursorEvidenceScreen::filter for
  // every run.
  registerIntOption_("outer_loop_threads", "<number>", -1,
                     "Threads of the evidence filter's loop over the isolation windows, at most -threads (a larger value is "
                     "lowered to it); below 1: -threads.",
                     false, true);
  registerDoubleOption_("mz_extraction_window_ms1", "<double>", 50.0,
                        "MS1 precursor m/z extraction window full width, in Thomson or ppm.", false, true);
  setMinFloat_("mz_extraction_window_ms1", 0.0);
  registerStringOption_("mz_extraction_window_ms1_unit", "<Th|ppm>", "ppm", "Unit of mz_extraction_window_ms1.", false,
                        true);
  setValidStrings_("mz_extraction_window_ms1_unit", {"Th", "ppm"});
  // The same -1 default also holds for the MS2 window below.
  registerDoubleOption_("im_extraction_window_ms1", "<double>", -1.0,
                        "MS1 ion mobility extraction window full width. -1 disables MS1 IM filtering.", false, true);
  registerDoubleOption_("mz_extraction_window_ms2", "<double>", 50.0,
                        "MS2 fragment m/z extraction window full width, in Thomson or ppm.", false, true);
  setMinFloat_("mz_extraction_window_ms2", 0.0);
  registerStringOption_("mz_extraction_window_ms2_unit", "<Th|ppm>", "ppm", "Unit of mz_extraction_window_ms2.", false,
                        true);
  setValidStrings_("mz_extraction_window_ms2_unit", {"Th", "ppm"});
  registerDoubleOption_("im_extraction_window_ms2", "<double>", -1.0,
                        "MS2 ion mobility extraction window full width. -1 disables MS2 IM filtering.", false, true);

  registerSubsection_("Algorithm", "Raw-data precursor evidence filtering parameters.");
  registerSubsection_("Library", "Transition TSV/PQP parsing parameters.");
}

// Section "Algorithm" gets the screen's own defaults minus "enabled", "Library" gets the TSV
// parsing defaults, and any other section gets an empty Param.
Param DRUVPrecursorEvidenceScreen::getSubsectionDefaults_(const std::string& section) const
{
  if (section == "Algorithm")
  {
    Param p = PrecursorEvidenceScreen().getDefaults();
    // main_ forces "enabled" to false, so it is removed here and never shown as a user option.
    p.remove("enabled");
    return p;
  }
  if (section == "Library") return TransitionTSVFile().getDefaults();
  return Param();
}

// Both MS levels share tophat extraction, an rt_extraction_window of -1 and an extra window of 0;
// only the m/z width, its unit and the IM width differ.
ChromExtractParams DRUVPrecursorEvidenceScreen::makeExtractParams_(double mz_window, bool ppm, double im_window)
{
  ChromExtractParams p;
  // main_ overwrites this with the min_upper_edge_dist option for both levels.
  p.min_upper_edge_dist = 0.0;
  p.mz_extraction_window = mz_window;
  p.im_extraction_window = im_window;
  p.ppm = ppm;
  p.extraction_function = "tophat";
  p.rt_extraction_window = -1.0;
  p.extra_rt_extraction_window = 0.0;
  return p;
}

// Dispatches on the resolved output type; only PQP and GRZPQ writers receive the identifier
// mapping, and any other type throws IllegalArgument.
void DRUVPrecursorEvidenceScreen::writeTransitionList_(const std::string& path, FileTypes::Type type,
                                                       const Glimra::LightTargetedExperiment& list,
                                                       const GlimraLibraryIDNormalizer::SourceIDMapping& mapping) const
{
  if (type == FileTypes::TSV)
  {
    // The TSV writer takes only the list, so the mapping has no effect on TSV output.
    TransitionTSVFile writer;
    writer.setLogType(log_type_);
    writer.convertLightTargetedExperimentToTSV(path, list);
  }
  else if (type == FileTypes::PQP)
  {
    TransitionPQPFile writer;
    writer.setLogType(log_type_);
    writer.convertLightTargetedExperimentToPQP(path, list, &mapping);
  }
  else if (type == FileTypes::GRZPQ)
  {
    TransitionParquetFile writer;
    writer.setLogType(log_type_);
    writer.convertLightTargetedExperimentToParquet(path, list, &mapping);
  }
  else
  {
    throw Exception::IllegalArgument(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                     "Output type must be tsv, pqp, or grzpq.");
  }
}

namespace
{
  // The precursor ion-mobility transform of the first run that needed one; later runs that
  // disagree get a warning, since the aggregated output carries one transform.
  struct RecordedImTransform
  {
    // A scale of 1.0 without charge multiplication means no transform, and it doubles as "nothing
    // recorded yet".
    double scale = 1.0;
    bool times_charge = false;

    // Example: run 1 reports 1.0/false and is ignored; run 2 reports 2.0/true and is stored; run 3
    // with 2.0/true passes silently, while run 3 with 1.5/false warns and 2.0/true stays. A run
    // with no transform never warns.
    void record(double run_scale, bool run_times_charge, std::ostream& warn)
    {
      if (run_scale == 1.0 && !run_times_charge) return;
      if (scale == 1.0 && !times_charge)
      {
        scale = run_scale;
        times_charge = run_times_charge;
      }
      else if (std::abs(scale - run_scale) > 1e-9 || times_charge != run_times_charge)
      {
        warn << "PrecursorEvidenceScreen observed different precursor IM transforms across runs. "
             << "Using the first detected scale factor " << scale
             << (times_charge ? " with precursor charge multiplication" : "") << " for the aggregated output."
             << std::endl;
      }
    }
  };
} // namespace

// Loads the transition list once, screens it against each run, counts per-run support for each
// precursor id, keeps ids according to aggregation_method, and writes the kept subset with the
// chosen decoy handling.
DRUVBase::ExitCodes DRUVPrecursorEvidenceScreen::main_(int, const char**)
{
  auto& info = getThreadLocalLogInfo();
  auto& warn = getThreadLocalLogWarn();

  const std::vector<std::string> in = getStringList_("in");
  const std::string tr = getStringOption_("tr");
  const std::string out = getStringOption_("out");

  // The explicit tr_type wins; otherwise the type comes from the file, and UNKNOWN aborts before
  // any data is read.
  const FileTypes::Type tr_type = TransitionListLoader::listType(tr, getStringOption_("tr_type"));
  if (tr_type == FileTypes::UNKNOWN)
  {
    throw ToolFailure(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, TOOL_CHECK_FAILED,
                      "Error: Could not determine transition input file type.");
  }
  FileTypes::Type out_type = FileTypes::nameToType(getStringOption_("out_type"));
  if (out_type == FileTypes::UNKNOWN) out_type = FileHandler::getTypeByFileName(out);
  if (out_type == FileTypes::UNKNOWN)
  {
    throw ToolFailure(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, TOOL_CHECK_FAILED,
                      "Error: Could not determine transition output file type.");
  }

  const std::string decoy_handling = getStringOption_("decoy_handling");
  using DecoyHandling = PrecursorEvidenceScreen::DecoyHandling;
  // Valid strings restrict the option to these three values, so the REMOVE fallback covers only
  // "remove".
  const DecoyHandling decoys = decoy_handling == "keep_all"        ? DecoyHandling::KEEP_ALL
                               : decoy_handling == "keep_matching" ? DecoyHandling::KEEP_MATCHING
                                                                   : DecoyHandling::REMOVE;
  const std::string decoy_prefix = getStringOption_("decoy_prefix");
  // Only the Library: subtree is passed to the loaders; for own_ids lists the mapping stays empty
  // until it is rebuilt after screening.
  const Param library_tree = getParam_().copy("Library:", true);
  // TSV and TraML lists are screened with their own identifiers (no tables of identifiers beside
  // the list); the output numbers them by list position, as a canonical load would. PQP and
  // GRZPQ lists come with canonical identifiers and their sources.
  const bool own_ids = tr_type == FileTypes::TSV || tr_type == FileTypes::TRAML;
  GlimraLibraryIDNormalizer::SourceIDMapping mapping;
  Glimra::LightTargetedExperiment list =
    own_ids ? TransitionListLoader::loadWithOwnIDs(tr_type, tr, library_tree, log_type_)
            : loadTransitionList(tr_type, tr, library_tree, &mapping);
  GlimraLibraryIDNormalizer::materializeDecoyPrefix(list, mapping, decoy_prefix);
  info << "Loaded " << list.proteins.size() << " proteins, " << list.compounds.size() << " compounds with "
       << list.transitions.size() << " transitions." << std::endl;

  ChromExtractParams ms1 = makeExtractParams_(getDoubleOption_("mz_extraction_window_ms1"),
                                              getStringOption_("mz_extraction_window_ms1_unit") == "ppm",
                                              getDoubleOption_("im_extraction_window_ms1"));
  ChromExtractParams ms2 = makeExtractParams_(getDoubleOption_("mz_extraction_window_ms2"),
                                              getStringOption_("mz_extraction_window_ms2_unit") == "ppm",
                                              getDoubleOption_("im_extraction_window_ms2"));
  const double min_upper_edge_dist = getDoubleOption_("min_upper_edge_dist");
  // The chained assignment gives both levels the same edge distance that is also stored in the
  // load options.
  ms1.min_upper_edge_dist = ms2.min_upper_edge_dist = min_upper_edge_dist;
  Param screen_parameters = getParam_().copy("Algorithm:", true);
  // Negative settings are clamped to 0. Example: -3 becomes 0, so the check after aggregation can
  // never fail.
  const std::size_t min_supported =
    static_cast<std::size_t>(std::max(0, static_cast<int>(screen_parameters.getValue("min_supported_precursors"))));
  // The tool itself is the screen: the workflow switch plays no part here.
  screen_parameters.setValue("enabled", "false", "");

  // cache_dir and read_mode start empty; read_mode is set just below, and cache_dir is set again
  // inside the run loop.
  SwathLoadOptions load{.split_file = getFlag_("split_file_input"),
                        .cache_dir = "",
                        .read_mode = "",
                        .swath_windows_file = "",
                        .min_upper_edge_dist = min_upper_edge_dist};
  const bool all = getStringOption_("aggregation_method") == "all";
  load.read_mode = getStringOption_("readOptions");
  std::string temp_base = File::absolutePath(getStringOption_("tempDirectory"));
  // Example: "/tmp" becomes "/tmp/" and an empty path becomes "/", so TempDir and the cache paths
  // join cleanly.
  if (temp_base.empty() || temp_base.back() != '/') temp_base += "/";
  const bool keep_cached_files = getFlag_("keep_cached_files");
  load.force = getFlag_("force");
  load.sort_swath_maps = getFlag_("sort_swath_maps");
  load.prm = getFlag_("prm");
  load.swath_windows_file = getStringOption_("swath_windows_file");
  const int outer_loop_threads = getThreadOption_("outer_loop_threads");

  // Example: three input files give R = 3 runs normally, or R = 1 run of three files with
  // split_file_input.
  std::vector<std::vector<std::string>> runs;
  if (load.split_file) runs.push_back(in);
  else
    for (const auto& f : in) runs.push_back({f});
  const std::size_t R = runs.size();

  std::unordered_map<std::string, std::size_t> support;
  RecordedImTransform im_transform;
  for (std::size_t i = 0; i < R; ++i)
  {
    std::string files;
    for (std::size_t f = 0; f < runs[i].size(); ++f) files += (f ? ", " : "") + runs[i][f];
    info << "Filtering run " << (i + 1) << "/" << R << ": " << files << std::endl;

    // The TempDir is owned by this iteration, so each run's cache directory is released before the
    // next run loads.
    std::unique_ptr<TempDir> cache_dir;
    // Reset for every run, so normal mode uses the base directory and never a previous run's
    // TempDir path.
    load.cache_dir = temp_base;
    if (load.read_mode == "cache")
    {
      cache_dir = std::make_unique<TempDir>(temp_base, keep_cached_files);
      load.cache_dir = cache_dir->getPath();
    }
    SwathRunFiles loaded;
    if (!loadSwathFiles(runs[i], load, loaded))
    {
      throw ToolFailure(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, TOOL_CHECK_FAILED,
                        "Error: Failed to load SWATH files for run " + std::to_string(i + 1));
    }
    // Re-read for each run, so PASEF detected in one run does not carry over to later runs.
    bool pasef = getFlag_("pasef");
    if (!pasef && detectPasefWindows_(loaded.maps))
    {
      pasef = true;
      info << "Auto-detected ion mobility/PASEF windows for run " << (i + 1) << "." << std::endl;
    }

    // A new screen with the same parameters is built for each run, so no per-run state leaks
    // between runs.
    PrecursorEvidenceScreen screen;
    screen.setParameters(screen_parameters);
    screen.setLogType(log_type_);
    const auto result = screen.filter(loaded.maps, list, ms1, ms2, pasef, outer_loop_threads);

    im_transform.record(result.im_scale, result.im_scale_times_charge, warn);
    // seen lets an id that appears more than once in one run's result count only once, so a count
    // can reach R only through R distinct runs.
    std::unordered_set<std::string> seen;
    for (const auto& c : result.supported)
      if (seen.insert(c.id).second) ++support[c.id];
  }

  std::unordered_set<std::string> kept;
  // support holds only ids that some run supported, so 'any' keeps all of them. Example with R =
  // 3: a count of 3 is kept under either method, and a count of 2 only under 'any'.
  for (const auto& [id, count] : support)
    if (all ? count == R : count >= 1) kept.insert(id);
  // min_supported is compared with the number of ids kept after aggregation; failing it ends with
  // INCOMPATIBLE_INPUT before anything is written.
  if (kept.size() < min_supported)
  {
    throw ToolFailure(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, INCOMPATIBLE_INPUT,
                      "Error: retained only " + std::to_string(kept.size()) +
                      " target precursors after aggregation, fewer than Algorithm:min_supported_precursors=" +
                      std::to_string(min_supported) + ".");
  }

  // When no run reported a transform, the recorded values stay 1.0 and false.
  auto output = PrecursorEvidenceScreen::keptSubset(list, kept, decoys, decoy_prefix, im_transform.scale,
                                                   im_transform.times_charge, mapping);
  // numberAsInList reads the full list, so it has to run before the list is cleared on the next
  // line.
  if (own_ids) mapping = GlimraLibraryIDNormalizer::numberAsInList(output, list);
  list = Glimra::LightTargetedExperiment(); // released before the output is written
  writeTransitionList_(out, out_type, output, mapping);
  info << "Wrote filtered transition list with " << output.proteins.size() << " proteins, "
       << output.compounds.size() << " compounds, and " << output.transitions.size() << " transitions to " << out
       << "." << std::endl;
  return SUCCESS;
}

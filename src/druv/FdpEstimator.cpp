// FdpEstimator: false discovery proportion of identification files with an entrapment database.
#include <zelvor_cli/APPLICATIONS/DRUVBase.h>

#include <zelvor/analysis/id/FdpEstimation.h>
#include <zelvor/base/AtomicFileWriter.h>
#include <zelvor/base/Exception.h>
#include <zelvor/base/File.h>
#include <zelvor/format/handlers/FileHandler.h>
#include <zelvor/base/FileTypes.h>
#include <zelvor/base/LogStream.h>
#include <zelvor/format/fasta/FASTAFile.h>
#include <zelvor/format/idparquet/IdParquetFile.h>
#include <zelvor/format/idxml/IdXMLFile.h>
#include <zelvor/kernel/PeptideIdentification.h>
#include <zelvor/kernel/ProteinIdentification.h>

#include <cmath>
#include <map>
#include <sstream>

using namespace Zelvor;

namespace
{
  // Meta value whose presence on a top hit shows that peptide-level q-values were computed.
  const std::string PEPTIDE_Q_VALUE = "peptide q-value";

  // One group of output rows. The label is the file name, the path when names repeat, or "all
  // files".
  struct EvaluationInput
  {
    std::string label;
    PeptideIdentificationList identifications;
  };

  // Non-finite estimates print as "NA". Others print with 4 significant digits in default stream
  // notation, for example 1/3 as "0.3333".
  std::string estimateText(double value)
  {
    if (!std::isfinite(value)) return "NA";
    std::ostringstream text;
    text.precision(4);
    text << value;
    return text.str();
  }

  // Chooses the reader from the detected file type; any other type throws FileNotReadable naming
  // that type.
  void loadIdentifications(const std::string& path, std::vector<ProteinIdentification>& proteins,
                           PeptideIdentificationList& identifications)
  {
    const FileTypes::Type type = FileHandler::getType(path);
    if (type == FileTypes::IDXML)
    {
      IdXMLFile().load(path, proteins, identifications);
      return;
    }
    if (type == FileTypes::IDPARQUET)
    {
      IdParquetFile().load(path, proteins, identifications);
      return;
    }
    throw Exception::FileNotReadable(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, path,
                                     std::string("this build has no reader for ") + FileTypes::typeToName(type) +
                                       " identifications");
  }
} // namespace

// Loads each identification file, optionally derives T/E, the target peptides and the
// entrapment-target pairs from the FASTA database, and tabulates FDP estimates per block, level,
// threshold and class.
class DRUVFdpEstimator : public DRUVBase
{
public:
  DRUVFdpEstimator()
    : DRUVBase("FdpEstimator", "Measures the false discovery proportion of identifications with an entrapment database.",
               {}, true)
  {
  }

protected:
  void registerToolOptions_() override
  {
    registerInputFileList_("in", "<files>", {},
                           "Identifications with q-values (as main score or 'q-value' meta value). Each file is "
                           "evaluated on its own and all files together.",
                           true);
    setValidFormats_("in", {"idXML", "idparquet"}, true);
    registerOutputFile_("out", "<file>", "",
                        "Optional tab-separated output (one row per file name, class and threshold).", false);
    setValidFormats_("out", {"tsv"}, true);
    registerInputFile_("database", "<file>", "",
                       "Searched database (target + entrapment, decoys are skipped). Used to compute T/E (if not given, "
                       "'te_ratio' is used), to count an entrapment PSM whose sequence is also a target peptide with I "
                       "= L as target, and to pair entrapment with target peptides for 'paired_fdp'.",
                       false);
    setValidFormats_("database", {"fasta"}, true);
    registerDoubleOption_("te_ratio", "<ratio>", 1.0,
                          "Ratio of searchable target to entrapment peptides (used if no 'database' is given).", false);
    // Zero passes this minimum, but main_ then warns that combined_fdp is reported as NA.
    setMinFloat_("te_ratio", 0.0);
    registerStringOption_("entrapment_string", "<string>", "ENTRAP_", "Accession prefix of entrapment proteins.",
                          false);
    registerStringOption_("decoy_string", "<string>", "DECOY_",
                          "Decoy string of the database. Decoy proteins are skipped when computing T/E, and a hit "
                          "counts as entrapment if all its non-decoy proteins are entrapment.",
                          false);
    registerStringOption_("decoy_string_position", "<choice>", "prefix", "Is 'decoy_string' a prefix or a suffix?",
                          false);
    setValidStrings_("decoy_string_position", {"prefix", "suffix"});
    registerDoubleList_("q_value", "<thresholds>", {0.01}, "q-value thresholds at which to report.", false);
    registerStringOption_("class_meta_value", "<name>", "", "Also report per value of this peptide hit meta value.",
                          false);
    registerStringOption_("enzyme", "<enzyme>", "Trypsin", "Enzyme for the in-silico digestion used to compute T/E.",
                          false, true);
    registerIntOption_("missed_cleavages", "<num>", 2, "Missed cleavages for the T/E digestion.", false, true);
    setMinInt_("missed_cleavages", 0);
    registerIntOption_("min_length", "<num>", 7, "Minimum peptide length for the T/E digestion.", false, true);
    setMinInt_("min_length", 1);
    registerIntOption_("max_length", "<num>", 40, "Maximum peptide length for the T/E digestion.", false, true);
    setMinInt_("max_length", 1);
    // Only passed through to FdpEstimation::evaluate together with the pairs.
    registerStringOption_("score_meta_value", "<name>", "",
                          "Peptide hit meta value (higher is better) that ranks peptides with equal q-values against "
                          "their paired target for 'paired_fdp'. Empty: ties count against the FDP.",
                          false, true);
  }

  ExitCodes main_(int, const char**) override
  {
    const StringList inputs = getStringList_("in");
    const std::string out = getStringOption_("out");
    const std::string entrapment_string = getStringOption_("entrapment_string");
    const std::vector<double> thresholds = getDoubleList_("q_value");
    const std::string class_meta_value = getStringOption_("class_meta_value");
    const std::string score_meta_value = getStringOption_("score_meta_value");
    double te_ratio = getDoubleOption_("te_ratio");
    const std::string database = getStringOption_("database");
    const std::string decoy_string = getStringOption_("decoy_string");
    const bool decoy_is_prefix = getStringOption_("decoy_string_position") == "prefix";

    // Both stay empty without a database, and evaluate then receives nullptr for them.
    FdpEstimation::PeptideSet targets;
    FdpEstimation::PairMap pairs;
    if (!database.empty())
    {
      std::vector<FASTAEntry> entries;
      FASTAFile::load(database, entries);
      const std::string enzyme = getStringOption_("enzyme");
      const int missed_cleavages = getIntOption_("missed_cleavages");
      const int min_length = getIntOption_("min_length");
      const int max_length = getIntOption_("max_length");
      // The estimate from the database replaces the te_ratio option.
      te_ratio = FdpEstimation::estimateTERatio(entries, entrapment_string, decoy_string, decoy_is_prefix, enzyme,
                                                missed_cleavages, min_length, max_length);
      targets = FdpEstimation::targetPeptides(entries, entrapment_string, decoy_string, decoy_is_prefix, enzyme,
                                              missed_cleavages, min_length, max_length);
      // Filled by pairPeptides with the count of entrapment peptides or proteins it could not
      // pair.
      std::size_t unpaired = 0;
      pairs = FdpEstimation::pairPeptides(entries, entrapment_string, decoy_string, decoy_is_prefix, enzyme,
                                          missed_cleavages, min_length, max_length, unpaired);
      getThreadLocalLogInfo() << "T/E from '" << database << "': " << te_ratio << std::endl;
      getThreadLocalLogInfo() << "Entrapment peptides paired with their target peptide: " << pairs.size() << std::endl;
      if (unpaired > 0)
      {
        getThreadLocalLogWarn() << "Warning: " << unpaired
                                << " entrapment peptides or proteins do not match their target in composition and were "
                                   "not paired. 'paired_fdp' expects a database made by ShamSequenceMaker "
                                   "-entrapment_ratio 1."
                                << std::endl;
      }
      if (pairs.empty())
      {
        getThreadLocalLogWarn() << "Warning: no entrapment peptide could be paired with a target peptide, so "
                                   "'paired_fdp' is not reported. It needs one entrapment protein per target, named '"
                                << entrapment_string
                                << "<target accession>' (ShamSequenceMaker -entrapment_ratio 1)." << std::endl;
      }
    }
    // Catches NaN, infinity, zero and negative values. It only warns; evaluation still runs with
    // this value.
    if (!(std::isfinite(te_ratio) && te_ratio > 0))
    {
      getThreadLocalLogWarn() << "Warning: the T/E ratio (" << te_ratio
                              << ") is not a positive number, so 'combined_fdp' is reported as NA." << std::endl;
    }

    // Counts base names so that duplicates are labelled by full path, for example a/x.idXML and
    // b/x.idXML.
    std::map<std::string, int> label_count;
    for (const auto& path : inputs) ++label_count[File::basename(path)];

    std::vector<EvaluationInput> blocks;
    PeptideIdentificationList combined;
    bool peptide_q_seen = false;
    for (const auto& path : inputs)
    {
      std::vector<ProteinIdentification> proteins;
      PeptideIdentificationList identifications;
      loadIdentifications(path, proteins, identifications);
      for (auto& identification : identifications)
      {
        // Sorting puts the best hit first, which the check below and the evaluation read. The
        // check keeps looking until some top hit carries a peptide q-value.
        identification.sort();
        if (!peptide_q_seen && !identification.getHits().empty())
        {
          peptide_q_seen = identification.getHits().front().metaValueExists(PEPTIDE_Q_VALUE);
        }
      }
      // The combined list is copied before the identifications are moved into their block.
      combined.insert(combined.end(), identifications.begin(), identifications.end());
      const std::string name = File::basename(path);
      blocks.push_back({label_count[name] == 1 ? name : path, std::move(identifications)});
    }
    // A combined block is added only for more than one input; a single file would repeat its own
    // rows.
    if (inputs.size() > 1) blocks.push_back({"all files", std::move(combined)});

    if (!peptide_q_seen)
    {
      getThreadLocalLogWarn() << "Warning: the hits carry no peptide-level q-value ('peptide q-value', e.g. from an FDR "
                                 "step run with -peptide true). Peptide-level rows accept a peptide at the best q-value "
                                 "of its PSMs, which is not a peptide-level FDR."
                              << std::endl;
    }

    std::ostringstream table;
    table << "file\tlevel\tclass\tq_value\taccepted\tentrapment\tlower_bound_fdp\tcombined_fdp\tpaired_fdp\t"
             "entrapment_target_not_accepted\tentrapment_above_target\tte_ratio\n";
    // Each block reports PSM rows, then peptide rows.
    const std::pair<const char*, FdpEstimation::Level> levels[] = {{"psm", FdpEstimation::PSM},
                                                                   {"peptide", FdpEstimation::PEPTIDE}};
    for (const auto& block : blocks)
    {
      for (const auto& [level_name, level] : levels)
      {
        for (const double threshold : thresholds)
        {
          // Returns one result per class; evaluate receives nullptr for the targets without a
          // database and for the pairs when none were found.
          const auto results = FdpEstimation::evaluate(
            block.identifications, threshold, entrapment_string, te_ratio, level, class_meta_value,
            database.empty() ? nullptr : &targets, pairs.empty() ? nullptr : &pairs, score_meta_value, decoy_string,
            decoy_is_prefix);
          for (const auto& [class_name, result] : results)
          {
            // The threshold uses default stream formatting, so 0.01 prints as "0.01".
            std::ostringstream q_text;
            q_text << threshold;
            // The two pair counts print "NA" when the result carries no pair information.
            table << block.label << '\t' << level_name << '\t' << class_name << '\t' << q_text.str() << '\t'
                  << result.accepted << '\t' << result.entrapment << '\t' << estimateText(result.lowerBoundFDP())
                  << '\t' << estimateText(result.combinedFDP()) << '\t' << estimateText(result.pairedFDP()) << '\t'
                  << (result.has_pairs ? std::to_string(result.entrapment_target_not_accepted) : "NA") << '\t'
                  << (result.has_pairs ? std::to_string(result.entrapment_above_target) : "NA") << '\t'
                  << estimateText(result.te_ratio) << '\n';
          }
        }
      }
    }

    // The full table always goes to the info log; the file is written only when 'out' is given,
    // and committed after the whole table is in the stream.
    getThreadLocalLogInfo() << table.str() << std::flush;
    if (!out.empty())
    {
      AtomicFileWriter file(out);
      file.stream() << table.str();
      file.commit();
    }
    return SUCCESS;
  }
};

int main(int argc, const char** argv)
{
  return runTool<DRUVFdpEstimator>(argc, argv);
}

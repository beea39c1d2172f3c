// FdpEstimator run as a process on generated identification files and databases; every count
// and estimate below is computed by hand from the case's hits.
#include <zelvor/format/fasta/FASTAFile.h>
#include <zelvor/format/idparquet/IdParquetFile.h>
#include <zelvor/format/idxml/IdXMLFile.h>
#include <zelvor/kernel/PeptideIdentification.h>
#include <zelvor/kernel/ProteinIdentification.h>

#include "TestSupport.h"

#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <sstream>

using namespace Zelvor;
namespace fs = std::filesystem;

namespace
{
  // Marks a Psm field as unset: writeIdXML writes no meta value for a NaN field, so the stored hit
  // simply lacks it.
  constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

  // One identification with a single hit, filled by aggregate initialisation in member order, so
  // {"TTTVVVR", {"P3"}, 0.001, "x", NaN, NaN, NaN, "decoy"} reaches target_decoy only by giving
  // every field before it.
  struct Psm
  {
    std::string sequence;
    // Each accession becomes a peptide evidence of the hit; the main cases mark decoys and
    // entrapments through these names alone (DECOY_, ENTRAP_), except where target_decoy is set.
    std::vector<std::string> proteins;
    double q = NaN;                   // main score, score type "q-value"
    std::string cls;                  // meta value "cls"
    double score = NaN;               // meta value "score"
    double peptide_q = NaN;           // meta value "peptide q-value"
    double meta_q = NaN;              // meta value "q-value" (the main score is then 0.5)
    std::string target_decoy;         // meta value "target_decoy"
    // Set to another type, as XCorr in RefusesHitsWithoutQValues, so that the main score is not a
    // q-value.
    std::string score_type = "q-value";
  };

  // Stores all PSMs as identifications of one run named "search", one hit each, with lower scores
  // better.
  void writeIdXML(const fs::path& path, const std::vector<Psm>& psms)
  {
    ProteinIdentification run;
    run.setIdentifier("search");
    run.setScoreType("q-value");
    run.setHigherScoreBetter(false);
    PeptideIdentificationList identifications;
    for (const auto& psm : psms)
    {
      PeptideIdentification id;
      id.setIdentifier("search");
      id.setScoreType(psm.score_type);
      id.setHigherScoreBetter(false);
      // The main score is q, or 0.5 once meta_q is set; the last main PSM thus stores 0.5 as its
      // score and 0.003 as its meta value, and it is still counted among the y hits accepted at
      // 0.01, so its q-value must come from the meta value.
      PeptideHit hit(std::isnan(psm.meta_q) ? psm.q : 0.5, 1, 2, AASequence::fromString(psm.sequence));
      for (const auto& protein : psm.proteins) hit.addPeptideEvidence(PeptideEvidence(protein));
      // Only set values become meta values, so a hit built without peptide_q lacks 'peptide
      // q-value', the case that peptide_warning is about.
      if (!psm.cls.empty()) hit.setMetaValue("cls", psm.cls);
      if (!std::isnan(psm.score)) hit.setMetaValue("score", psm.score);
      if (!std::isnan(psm.peptide_q)) hit.setMetaValue("peptide q-value", psm.peptide_q);
      if (!std::isnan(psm.meta_q)) hit.setMetaValue("q-value", psm.meta_q);
      if (!psm.target_decoy.empty()) hit.setMetaValue("target_decoy", psm.target_decoy);
      id.insertHit(hit);
      identifications.push_back(id);
    }
    // Relative paths such as "a/x.idXML" need their folder created first.
    fs::create_directories(path.parent_path());
    // Any extension other than .idparquet is written as idXML.
    if (path.extension() == ".idparquet") IdParquetFile().store(path.string(), {run}, identifications);
    else IdXMLFile().store(path.string(), {run}, identifications);
  }

  using Cells = std::vector<std::string>;

  // Rows keyed "file|level|class|q_value"; the remaining eight cells in column order.
  std::map<std::string, Cells> parseTable(const std::string& text, std::size_t& rows)
  {
    std::istringstream in(text);
    std::string line;
    std::map<std::string, Cells> result;
    // rows is reset here, so a caller's starting value (1 in EmptyThresholdListGivesTheHeaderOnly)
    // shows whether this ran.
    rows = 0;
    std::getline(in, line);
    // The header is checked even when no data row follows.
    EXPECT_EQ(line, "file\tlevel\tclass\tq_value\taccepted\tentrapment\tlower_bound_fdp\tcombined_fdp\tpaired_fdp\t"
                    "entrapment_target_not_accepted\tentrapment_above_target\tte_ratio");
    while (std::getline(in, line))
    {
      Cells cells;
      std::size_t start = 0;
      while (true)
      {
        const auto tab = line.find('\t', start);
        // On the last cell tab is npos, so tab - start wraps to a huge count and substr takes the
        // rest of the line, empty cells included.
        cells.push_back(line.substr(start, tab - start));
        if (tab == std::string::npos) break;
        start = tab + 1;
      }
      EXPECT_EQ(cells.size(), 12u) << line;
      // A row of another width fails the test but is neither counted nor stored.
      if (cells.size() != 12) continue;
      ++rows;
      // A later row with the same key replaces the earlier one, while rows still counts both.
      result[cells[0] + "|" + cells[1] + "|" + cells[2] + "|" + cells[3]] = Cells(cells.begin() + 4, cells.end());
    }
    return result;
  }

  // The database of the main case (trypsin, no missed cleavage, peptides of 5 or more):
  // targets AAAGGGK CCCDDDR | LLEEMMK NNQQSSR | FFFHHHK TTTVVVR (6 peptides); entrapments of P1
  // and P2 made by shuffling within each peptide, LIEEMMK reading as the target LLEEMMK with
  // I = L; ENTRAP_X9 has no target protein. Entrapment-only peptides: GAGAGAK DCDCDCR QNQNSSR
  // WWWYYYK YYYWWWK (5), so T/E = 1.2 and three pairs.
  const std::vector<FASTAEntry> database{
    {"P1", "", "AAAGGGKCCCDDDR"},          {"P2", "", "LLEEMMKNNQQSSR"},
    {"P3", "", "FFFHHHKTTTVVVR"},          {"ENTRAP_P1", "", "GAGAGAKDCDCDCR"},
    {"ENTRAP_P2", "", "LIEEMMKQNQNSSR"},   {"ENTRAP_X9", "", "WWWYYYKYYYWWWK"},
    {"DECOY_P1", "", "RDDDCCCKGGGAAAK"},
  };

  // Of these 14 hits, two are decoys and two have q above 0.01, leaving 10 accepted at 0.01;
  // LIEEMMK counts as a target, so 6 are entrapments, giving lower_bound_fdp 6/10 = 0.6. At 0.001
  // only AAAGGGK and GAGAGAK remain: 2 accepted, 1 entrapment, 0.5.
  const std::vector<Psm> main_psms{
    {"AAAGGGK", {"P1"}, 0.001, "x", 20},
    {"AAAGGGK", {"P1"}, 0.02, "y", 5},
    {"CCCDDDR", {"P1"}, 0.005, "x"},
    {"GAGAGAK", {"ENTRAP_P1"}, 0.001, "x", 10}, // ties with its target at q 0.001
    {"DCDCDCR", {"ENTRAP_P1"}, 0.004, "y"},     // above its target (0.005)
    {"LIEEMMK", {"ENTRAP_P2"}, 0.002, "x"},     // a target peptide with I = L
    {"QNQNSSR", {"ENTRAP_P2"}, 0.006, "y"},     // target NNQQSSR not accepted at PSM level
    {"NNQQSSR", {"P2"}, 0.05, "x", NaN, 0.009}, // accepted at peptide level through its peptide q-value
    {"WWWYYYK", {"ENTRAP_X9"}, 0.007, "x"},     // entrapment without pair
    {"HHHFFFK", {"DECOY_P3"}, 0.001, "x"},      // decoy by accession
    {"TTTVVVR", {"P3"}, 0.001, "x", NaN, NaN, NaN, "decoy"}, // decoy by target_decoy
    {"FFFHHHK", {"P3", "ENTRAP_X9"}, 0.008, "y"},             // shared: target
    {"YYYWWWK", {"DECOY_X", "ENTRAP_X9"}, 0.009, "y"},        // all non-decoy proteins entrapment
    {"WWWYYYK", {"ENTRAP_X9"}, NaN, "y", NaN, NaN, 0.003},    // q-value as meta value
  };

  // One run of the tool: files are written with writeIdXML, options follow -in and -database, then
  // the table and messages are checked.
  struct Case
  {
    std::string name;
    std::map<std::string, std::vector<Psm>> files; // relative path -> hits
    // Adds db.fasta, built from database, as -database.
    bool with_database = false;
    std::vector<std::string> options;
    // Expected data rows, e.g. 12 for two thresholds × two levels × classes all, x and y, or 6 for
    // three labels (two files and "all files") × two levels.
    std::size_t rows = 0;
    std::map<std::string, Cells> expected; // key with the file label as given
    // Each text may appear in either stdout or stderr.
    std::vector<std::string> messages;     // expected on stdout or stderr
    std::vector<std::string> absent;       // not expected anywhere
  };
} // namespace

// In every expected row where they are reported, combined_fdp = lower_bound_fdp × (1 + te_ratio),
// e.g. 0.6 × 2.2 = 1.32, 0.5 × 2 = 1 or 0.6 × 4 = 2.4, and paired_fdp = (entrapment +
// entrapment_target_not_accepted + 2 × entrapment_above_target) / accepted, e.g. (6 + 1 + 2 × 2) /
// 10 = 1.1.
TEST(FdpEstimator, CountsAndEstimatesOfGeneratedCases)
{
  // The first two cases list it as absent because NNQQSSR carries a peptide q-value.
  const std::string peptide_warning = "Warning: the hits carry no peptide-level q-value ('peptide q-value'";
  // In the first case entrapment_above_target is 2 at PSM level (GAGAGAK ties AAAGGGK at 0.001,
  // DCDCDCR at 0.004 comes before CCCDDDR at 0.005) and 3 at peptide level, where NNQQSSR is
  // accepted through its peptide q-value 0.009 and QNQNSSR at 0.006 comes before it, so
  // entrapment_target_not_accepted falls from 1 to 0. In the third case the scores 20 for AAAGGGK
  // and 10 for GAGAGAK break the tie, leaving 1 and paired_fdp 0.9.
  const std::vector<Case> cases{
    {"database, classes, two thresholds",
     {{"a.idXML", main_psms}},
     true,
     {"-q_value", "0.01", "0.001", "-class_meta_value", "cls", "-missed_cleavages", "0", "-min_length", "5"},
     12,
     {
       {"a.idXML|psm|all|0.01", {"10", "6", "0.6", "1.32", "1.1", "1", "2", "1.2"}},
       {"a.idXML|psm|x|0.01", {"5", "2", "0.4", "0.88", "0.8", "0", "1", "1.2"}},
       {"a.idXML|psm|y|0.01", {"5", "4", "0.8", "1.76", "1.2", "2", "0", "1.2"}},
       {"a.idXML|psm|all|0.001", {"2", "1", "0.5", "1.1", "1.5", "0", "1", "1.2"}},
       {"a.idXML|peptide|all|0.01", {"10", "5", "0.5", "1.1", "1.1", "0", "3", "1.2"}},
       {"a.idXML|peptide|all|0.001", {"2", "1", "0.5", "1.1", "1.5", "0", "1", "1.2"}},
     },
     {"T/E from '", "': 1.2", "Entrapment peptides paired with their target peptide: 3",
      "Warning: 1 entrapment peptides or proteins do not match their target in composition"},
     {peptide_warning, "is not a positive number"}},
    {"the same hits from idparquet",
     {{"a.idparquet", main_psms}},
     true,
     {"-class_meta_value", "cls", "-missed_cleavages", "0", "-min_length", "5"},
     6,
     {
       {"a.idparquet|psm|all|0.01", {"10", "6", "0.6", "1.32", "1.1", "1", "2", "1.2"}},
       {"a.idparquet|psm|y|0.01", {"5", "4", "0.8", "1.76", "1.2", "2", "0", "1.2"}},
       {"a.idparquet|peptide|all|0.01", {"10", "5", "0.5", "1.1", "1.1", "0", "3", "1.2"}},
     },
     {},
     {peptide_warning}},
    {"a score breaks the tie of an entrapment with its target",
     {{"a.idXML", main_psms}},
     true,
     {"-score_meta_value", "score", "-missed_cleavages", "0", "-min_length", "5"},
     2,
     {{"a.idXML|psm|all|0.01", {"10", "6", "0.6", "1.32", "0.9", "1", "1", "1.2"}}},
     {},
     {}},
    {"no database, same file names, T/E 0",
     {{"a/x.idXML", {{"AAAGGGK", {"P1"}, 0.001}, {"GAGAGAK", {"ENTRAP_P1"}, 0.002}}},
      {"b/x.idXML", {{"LIEEMMK", {"ENTRAP_P2"}, 0.003}}}},
     false,
     {"-te_ratio", "0"},
     6,
     {
       {"a/x.idXML|psm|all|0.01", {"2", "1", "0.5", "NA", "NA", "NA", "NA", "0"}},
       {"b/x.idXML|psm|all|0.01", {"1", "1", "1", "NA", "NA", "NA", "NA", "0"}},
       {"all files|psm|all|0.01", {"3", "2", "0.6667", "NA", "NA", "NA", "NA", "0"}},
       {"all files|peptide|all|0.01", {"3", "2", "0.6667", "NA", "NA", "NA", "NA", "0"}},
     },
     {peptide_warning, "Warning: the T/E ratio (0) is not a positive number, so 'combined_fdp' is reported as NA."},
     {"T/E from"}},
    {"suffix decoys",
     {{"s.idXML",
       {{"AAAGGGK", {"P1"}, 0.001},
        {"CCCDDDR", {"P1_REV"}, 0.001},
        {"GAGAGAK", {"ENTRAP_P1"}, 0.002},
        {"DCDCDCR", {"ENTRAP_P1_REV"}, 0.002},
        {"QNQNSSR", {"ENTRAP_P2_REV"}, 0.003}}}},
     false,
     {"-decoy_string", "_REV", "-decoy_string_position", "suffix"},
     2,
     {{"s.idXML|psm|all|0.01", {"2", "1", "0.5", "1", "NA", "NA", "NA", "1"}}},
     {},
     {}},
    {"the same decoy string read as a prefix marks nothing as decoy",
     {{"s.idXML",
       {{"AAAGGGK", {"P1"}, 0.001},
        {"CCCDDDR", {"P1_REV"}, 0.001},
        {"GAGAGAK", {"ENTRAP_P1"}, 0.002},
        {"DCDCDCR", {"ENTRAP_P1_REV"}, 0.002},
        {"QNQNSSR", {"ENTRAP_P2_REV"}, 0.003}}}},
     false,
     {"-decoy_string", "_REV", "-decoy_string_position", "prefix", "-te_ratio", "3"},
     2,
     {{"s.idXML|psm|all|0.01", {"5", "3", "0.6", "2.4", "NA", "NA", "NA", "3"}}},
     {},
     {}},
    {"a database without entrapments: no T/E, no pairs",
     {{"t.idXML", {{"AAAGGGK", {"P1"}, 0.001}, {"GAGAGAK", {"ENTRAP_P1"}, 0.001}}}},
     true,
     {"-database_only_targets"},
     2,
     {{"t.idXML|psm|all|0.01", {"2", "1", "0.5", "NA", "NA", "NA", "NA", "NA"}}},
     {"Warning: no entrapment peptide could be paired with a target peptide, so 'paired_fdp' is not reported. It needs "
      "one entrapment protein per target, named 'ENTRAP_<target accession>' (ShamSequenceMaker -entrapment_ratio 1).",
      "Warning: the T/E ratio (nan) is not a positive number"},
     {}},
  };

  // In the suffix case P1_REV, ENTRAP_P1_REV and ENTRAP_P2_REV are decoys, leaving 2 accepted with
  // 1 entrapment; read as a prefix none is a decoy, so 5 are accepted and the 3 ENTRAP_ accessions
  // give 0.6.
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    ZelvorTest::ScratchDir dir;
    // Input files follow -in in map order, that is sorted by relative path.
    std::vector<std::string> args{ZelvorTest::toolBinary("FdpEstimator").string(), "-in"};
    for (const auto& [relative, psms] : c.files)
    {
      writeIdXML(dir / relative, psms);
      args.push_back((dir / relative).string());
    }
    std::vector<std::string> options = c.options;
    if (c.with_database)
    {
      std::vector<FASTAEntry> entries = database;
      // -database_only_targets is not passed to the tool: it is taken out of the options and
      // instead cuts the database to P1 and P2, so no entrapment protein remains and T/E has no
      // value (the expected 'nan').
      const auto flag = std::find(options.begin(), options.end(), "-database_only_targets");
      if (flag != options.end())
      {
        options.erase(flag);
        entries = {database[0], database[1]};
      }
      FASTAFile::store((dir / "db.fasta").string(), entries);
      args.insert(args.end(), {"-database", (dir / "db.fasta").string()});
    }
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {"-out", (dir / "fdp.tsv").string()});
    const auto result = ZelvorTest::run(args);
    // A failed run stops only this case, with the error stream printed.
    ASSERT_EQ(result.exit_code, 0) << result.err;

    const std::string table = ZelvorTest::readFile(dir / "fdp.tsv");
    // The table also goes to the information stream.
    EXPECT_NE(result.out.find(table), std::string::npos);
    std::size_t rows = 0;
    const auto parsed = parseTable(table, rows);
    EXPECT_EQ(rows, c.rows) << table;
    for (const auto& [key, cells] : c.expected)
    {
      // Labels with a folder stand for the full path the tool prints when two inputs share a file
      // name; single names and "all files" are compared as given.
      std::string label = key.substr(0, key.find('|'));
      std::string rest = key.substr(key.find('|'));
      if (label != "all files" && label.find('/') != std::string::npos) label = (dir / label).string();
      // rest still begins with '|', so this rebuilds the parseTable key.
      const auto row = parsed.find(label + rest);
      ASSERT_NE(row, parsed.end()) << "no row " << label + rest << " in\n" << table;
      EXPECT_EQ(row->second, cells) << label + rest;
    }
    // Both streams are joined, so an absent text must appear in neither.
    const std::string messages = result.out + result.err;
    for (const auto& text : c.messages) EXPECT_NE(messages.find(text), std::string::npos) << text << "\n" << messages;
    for (const auto& text : c.absent) EXPECT_EQ(messages.find(text), std::string::npos) << text << "\n" << messages;
  }
}

// The second identification's score type XCorr makes its 3.5 no q-value: the run ends with 11,
// names identification 2 and the score type, and writes no table.
TEST(FdpEstimator, RefusesHitsWithoutQValues)
{
  ZelvorTest::ScratchDir dir;
  Psm without_q{"AAAGGGK", {"P1"}, 3.5};
  without_q.score_type = "XCorr";
  writeIdXML(dir / "x.idXML", {{"CCCDDDR", {"P1"}, 0.001}, without_q});
  const auto result = ZelvorTest::run({ZelvorTest::toolBinary("FdpEstimator").string(), "-in",
                                       (dir / "x.idXML").string(), "-out", (dir / "fdp.tsv").string()});
  EXPECT_EQ(result.exit_code, 11) << result.err;
  EXPECT_NE(result.err.find("the best hit of identification 2 has no q-value"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("score type 'XCorr'"), std::string::npos) << result.err;
  EXPECT_FALSE(fs::exists(dir / "fdp.tsv"));
}

TEST(FdpEstimator, EmptyThresholdListGivesTheHeaderOnly)
{
  ZelvorTest::ScratchDir dir;
  writeIdXML(dir / "x.idXML", {{"CCCDDDR", {"P1"}, 0.001}});
  // '-q_value' followed by no value gives an empty threshold list.
  const auto result = ZelvorTest::run({ZelvorTest::toolBinary("FdpEstimator").string(), "-in",
                                       (dir / "x.idXML").string(), "-q_value", "-out", (dir / "fdp.tsv").string()});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  // Starts at 1 so that 0 afterwards shows parseTable ran and counted no data row.
  std::size_t rows = 1;
  parseTable(ZelvorTest::readFile(dir / "fdp.tsv"), rows);
  EXPECT_EQ(rows, 0u);
}

// A q-value hit whose score attribute is missing or empty has no q-value (not 0): the run stops.
TEST(FdpEstimator, MissingOrEmptyScoreIsNoQValue)
{
  ZelvorTest::ScratchDir dir;
  writeIdXML(dir / "x.idXML", {{"CCCDDDR", {"P1"}, 0.001}, {"AAAGGGK", {"P1"}, 0.002}});
  const std::string valid = ZelvorTest::readFile(dir / "x.idXML");
  // The last <PeptideHit belongs to the second identification; the score attribute is searched
  // from there.
  const auto second = valid.find("score=\"", valid.rfind("<PeptideHit"));
  ASSERT_NE(second, std::string::npos) << valid;
  // Offset 7 skips the characters of score=" themselves, so end is the closing quote.
  const auto end = valid.find('"', second + 7);
  for (const std::string& replacement : {std::string(), std::string("score=\"\"")})
  {
    SCOPED_TRACE(replacement.empty() ? "missing" : "empty");
    // The attribute is either cut out or replaced by an empty one; the text resumes after the
    // closing quote.
    ZelvorTest::writeFile(dir / "y.idXML", valid.substr(0, second) + replacement + valid.substr(end + 1));
    const auto result = ZelvorTest::run({ZelvorTest::toolBinary("FdpEstimator").string(), "-in",
                                         (dir / "y.idXML").string(), "-out", (dir / "fdp.tsv").string()});
    EXPECT_EQ(result.exit_code, 11) << result.err;
    EXPECT_NE(result.err.find("the best hit of identification 2 has no q-value"), std::string::npos) << result.err;
    EXPECT_FALSE(fs::exists(dir / "fdp.tsv"));
  }
}

// Parameter files: an empty one is empty input (4); one nested 10,000 deep is refused without a crash.
TEST(FdpEstimator, HostileParameterFiles)
{
  ZelvorTest::ScratchDir dir;
  writeIdXML(dir / "x.idXML", {{"CCCDDDR", {"P1"}, 0.001}});
  ZelvorTest::writeFile(dir / "empty.ini", "");
  ZelvorTest::writeFile(dir / "empty.json", "");
  // Ten thousand nested arrays inside one object.
  std::string deep = "{\"x\":" + std::string(10000, '[') + std::string(10000, ']') + "}";
  ZelvorTest::writeFile(dir / "deep.json", deep);
  // One 50,000-character entity used 20,000 times would expand to 1,000,000,000 characters.
  std::string entity = "<?xml version=\"1.0\"?>\n<!DOCTYPE PARAMETERS [<!ENTITY big \"" + std::string(50000, 'A') +
                       "\">]>\n<PARAMETERS>";
  for (int i = 0; i < 20000; ++i) entity += "&big;";
  ZelvorTest::writeFile(dir / "entity.ini", entity + "</PARAMETERS>\n");
  // Empty files give 4 and the entity file gives 3; each message must name the parameter file.
  const std::vector<std::pair<std::string, int>> cases = {{"empty.ini", 4}, {"empty.json", 4}, {"entity.ini", 3}};
  for (const auto& [file, code] : cases)
  {
    SCOPED_TRACE(file);
    const auto result = ZelvorTest::run({ZelvorTest::toolBinary("FdpEstimator").string(), "-ini", (dir / file).string(),
                                         "-in", (dir / "x.idXML").string()});
    EXPECT_EQ(result.exit_code, code) << result.err;
    EXPECT_NE(result.err.find((dir / file).string()), std::string::npos) << result.err;
  }
  const auto result = ZelvorTest::run({ZelvorTest::toolBinary("FdpEstimator").string(), "-ini", (dir / "deep.json").string(),
                                       "-in", (dir / "x.idXML").string()});
  EXPECT_NE(result.exit_code, 0);
  // A code of 128 or more is taken as an end by a signal, so a crash while reading the nesting
  // fails here.
  EXPECT_LT(result.exit_code, 128) << "ended by a signal";
  EXPECT_NE(result.err.find("nested deeper than 64 levels"), std::string::npos) << result.err;
}

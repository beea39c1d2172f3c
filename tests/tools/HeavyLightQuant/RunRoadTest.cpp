// HeavyLightQuant as a process: option checks, labels, design and inputs with their exit codes, the
// parameter sections of a written INI file, and the identification checks on generated SILAC runs.
#include <zelvor/format/idxml/IdXMLFile.h>

#include "TestSupport.h"

#include <fstream>
#include <regex>

using namespace Zelvor;
namespace fs = std::filesystem;

namespace
{
  std::string tool() { return ZelvorTest::toolBinary("HeavyLightQuant").string(); }

  // Generated duplex runs with identifications and a database, shared by the tests of this file.
  class HeavyLightQuantRun : public ::testing::Test
  {
  protected:
    // The runs are generated once for all tests of the suite into a heap-held directory that stays
    // alive until TearDownTestSuite.
    static void SetUpTestSuite()
    {
      dir_ = new ZelvorTest::ScratchDir();
      const auto result = ZelvorTest::run({ZelvorTest::testBinary("SilacRunGenerator").string(), dir_->path().string(), "2", "2"});
      ASSERT_EQ(result.exit_code, 0) << result.err;
    }
    static void TearDownTestSuite()
    {
      delete dir_;
      dir_ = nullptr;
    }
    static std::string file(const std::string& name) { return (dir_->path() / name).string(); }

    // Prepends the tool binary and appends '-no_progress', so callers pass only options.
    ZelvorTest::ProcessResult runTool(std::vector<std::string> args)
    {
      args.insert(args.begin(), tool());
      args.push_back("-no_progress");
      return ZelvorTest::run(args);
    }
    // The two spectra files and the two ID files are paired by position.
    std::vector<std::string> inputs() const
    {
      return {"-in", file("run1.mzML"), file("run2.mzML"), "-ids", file("run1.idXML"), file("run2.idXML")};
    }
    std::vector<std::string> with(std::vector<std::string> first, const std::vector<std::string>& more) const
    {
      first.insert(first.end(), more.begin(), more.end());
      return first;
    }

    // Outputs and copied inputs go to this per-test directory, so the shared generated runs are
    // never changed.
    ZelvorTest::ScratchDir out_;
    static ZelvorTest::ScratchDir* dir_;
  };
  ZelvorTest::ScratchDir* HeavyLightQuantRun::dir_ = nullptr;
} // namespace

TEST_F(HeavyLightQuantRun, OptionAndLabelErrors)
{
  const std::string cxml = (out_ / "o.consensusXML").string();
  struct Case
  {
    std::vector<std::string> args;
    int code;
    std::string message;
  };
  // Cases with an empty message check only the exit code, since find("") always succeeds; the
  // first case has no output option and exits with 7, and every other case exits with 6.
  const std::vector<Case> cases = {
    {inputs(), 7, "out/out_cxml/out_qpx"},
    {with({"-in", file("run1.mzML"), file("run2.mzML"), "-ids", file("run1.idXML"), "-out_cxml", cxml}, {}), 6,
     "Number of spectra files (2) must match number of ID files (1)."},
    {with(inputs(), {"-out_cxml", cxml, "-labels", "[]"}), 6,
     "'-labels []' describes a single, unlabelled channel. This tool quantifies MS1-labeled experiments with at least two channels, "
     "e.g. '[][Lys8,Arg10]'."},
    {with(inputs(), {"-out_cxml", cxml, "-labels", "[Lys8,Arg10]"}), 6, "describes a single, unlabelled channel"},
    {with(inputs(), {"-out_cxml", cxml, "-labels", "[Lys8,Arg10][]"}), 6,
     "The channel order in '-labels [Lys8,Arg10][]' does not match the generated mass patterns. Specify every channel in increasing mass order, "
     "with an explicit unlabelled first channel [] for SILAC (e.g. [][Lys4,Arg6][Lys8,Arg10]). Each pattern must contain every declared channel."},
    {with(inputs(), {"-out_cxml", cxml, "-labels", "[][Lys9]"}), 6, "unknown label 'Lys9'"},
    {with(inputs(), {"-out_cxml", cxml, "-labels", "[][Lys8"}), 6, "a bracket is not closed"},
    {with(inputs(), {"-out_qpx", (out_ / "qpx").string(), "-labels", "[][Lys4][Lys6][Lys8]"}), 6,
     "'-out_qpx' cannot be written for '-labels [][Lys4][Lys6][Lys8]': channel 1 ('no_label') has no label in the QPX intensity-label "
     "vocabulary (SILAC light/medium/heavy for two- and three-plex SILAC, DIMETHYL0/2/4/6/8). Use '-out' or '-out_cxml' instead."},
    {with(inputs(), {"-out_qpx", (out_ / "qpx2").string(), "-labels", "[ICPL0][ICPL4]"}), 6, "channel 1 ('ICPL0') has no label in the QPX"},
    {with(inputs(), {"-out_cxml", cxml, "-ratios:reference_channel", "3"}), 6,
     "'-ratios:reference_channel 3' names a channel that '-labels [][Lys8,Arg10]' does not have (2 channels)."},
    {with(inputs(), {"-out_cxml", cxml, "-max_nr_labelled_aas", "-1"}), 6, ""},
    {with(inputs(), {"-out_cxml", cxml, "-picked_proteinFDR", "yes"}), 6, ""},
    {with(inputs(), {"-out_cxml", cxml, "-proteinFDR", "1.5"}), 6, ""},
  };
  for (const auto& c : cases)
  {
    const auto result = runTool(c.args);
    // The last argument is printed to show which case failed.
    EXPECT_EQ(result.exit_code, c.code) << c.args[c.args.size() - 1] << "\n" << result.err;
    EXPECT_NE((result.out + result.err).find(c.message), std::string::npos) << c.message << "\n" << result.err;
  }
  // None of the failing cases may leave a consensusXML behind.
  EXPECT_FALSE(fs::exists(cxml));
}

TEST_F(HeavyLightQuantRun, InputsAgainstDesign)
{
  const std::string cxml = (out_ / "o.consensusXML").string();
  // Same file name in two folders.
  fs::create_directories(out_ / "a");
  fs::create_directories(out_ / "b");
  fs::copy_file(file("run1.mzML"), out_ / "a" / "x.mzML");
  fs::copy_file(file("run2.mzML"), out_ / "b" / "x.mzML");
  auto result = runTool({"-in", (out_ / "a" / "x.mzML").string(), (out_ / "b" / "x.mzML").string(), "-ids", file("run1.idXML"),
                         file("run2.idXML"), "-out_cxml", cxml});
  EXPECT_EQ(result.exit_code, 6);
  EXPECT_NE(result.err.find("Input spectra files must have unique basenames; duplicate basename 'x.mzML'."), std::string::npos) << result.err;

  // A path with a tab cannot stand in a generated design.
  const fs::path tabbed = out_ / "tab\tname.mzML";
  fs::copy_file(file("run1.mzML"), tabbed);
  result = runTool({"-in", tabbed.string(), "-ids", file("run1.idXML"), "-out_cxml", cxml});
  EXPECT_EQ(result.exit_code, 6);
  EXPECT_NE(result.err.find("contains a tab or a line break"), std::string::npos) << result.err;

  // A design with a label count that differs from '-labels', and one that lacks a row.
  const fs::path design = out_ / "design.tsv";
  // Three labels per file are given, while the default '-labels' has two channels.
  ZelvorTest::writeFile(design, "Fraction_Group\tFraction\tSpectra_Filepath\tLabel\tSample\n1\t1\trun1.mzML\t1\t1\n1\t1\trun1.mzML\t2\t2\n"
                                "1\t1\trun1.mzML\t3\t3\n2\t1\trun2.mzML\t1\t4\n2\t1\trun2.mzML\t2\t5\n2\t1\trun2.mzML\t3\t6\n");
  result = runTool(with(inputs(), {"-out_cxml", cxml, "-design", design.string()}));
  EXPECT_EQ(result.exit_code, 6);
  EXPECT_NE(result.err.find("The experimental design uses 3 label(s), but '-labels [][Lys8,Arg10]' describes 2 channels. The 'Label' column "
                            "has to number the channels of '-labels' from 1."),
            std::string::npos)
    << result.err;
  // run2.mzML has a row only for label 1, so label 2 is missing.
  ZelvorTest::writeFile(design, "Fraction_Group\tFraction\tSpectra_Filepath\tLabel\tSample\n1\t1\t/elsewhere/run1.mzML\t1\t1\n"
                                "1\t1\t/elsewhere/run1.mzML\t2\t2\n2\t1\trun2.mzML\t1\t3\n");
  result = runTool(with(inputs(), {"-out_cxml", cxml, "-design", design.string()}));
  EXPECT_EQ(result.exit_code, 6);
  EXPECT_NE(result.err.find("The experimental design has no row for spectra file 'run2.mzML' and label 2. Every input file needs one row per "
                            "channel of '-labels'."),
            std::string::npos)
    << result.err;

  // A design naming the runs under another folder: the command-line path is used; both runs load.
  ZelvorTest::writeFile(design, "Fraction_Group\tFraction\tSpectra_Filepath\tLabel\tSample\n1\t1\t/elsewhere/run1.mzML\t1\t1\n"
                                "1\t1\t/elsewhere/run1.mzML\t2\t2\n1\t2\trun2.mzML\t1\t1\n1\t2\trun2.mzML\t2\t2\n");
  result = runTool(with(inputs(), {"-out_cxml", cxml, "-design", design.string(), "-protein_quantification", "strictly_unique_peptides"}));
  EXPECT_NE(result.err.find("Warning: '-protein_quantification strictly_unique_peptides' filters peptides by their theoretical uniqueness"),
            std::string::npos)
    << result.err;
  // The path note is written to standard output, not to the error stream.
  EXPECT_NE(result.out.find("Path of spectra files differ between experimental design (1) and input (2). Using the path of the input file as we "
                            "know this file exists on the file system: '" +
                            file("run1.mzML") + "' vs. '/elsewhere/run1.mzML"),
            std::string::npos)
    << result.out;
  // One run per fraction follows from putting run1 and run2 in fractions 1 and 2 of the same
  // group.
  EXPECT_NE(result.out.find("Fraction 1: 1 run(s)"), std::string::npos) << result.out;
}

TEST_F(HeavyLightQuantRun, WrittenIniSections)
{
  const fs::path ini = out_ / "t.ini";
  const auto result = runTool({"-write_ini", ini.string()});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const std::string text = ZelvorTest::readFile(ini);
  std::vector<std::string> sections;
  // The first alternative takes any node whose description starts with "Parameters" into group 1;
  // the second takes label_mass_shifts into group 2 whatever its description.
  const std::regex node("<NODE name=\"([A-Za-z_]+)\" description=\"Parameters|<NODE name=\"(label_mass_shifts)\"");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), node); it != std::sregex_iterator(); ++it)
  {
    // Only one group matches per hit, so the name is taken from whichever one did.
    sections.push_back((*it)[1].matched ? (*it)[1].str() : (*it)[2].str());
  }
  EXPECT_EQ(sections, (std::vector<std::string>{"algorithm", "label_mass_shifts", "resolver", "id_mapping", "alignment", "linking",
                                                "ProteinQuantification", "ratios"}));
  // A section runs from its opening node to the first closing tag at the indentation of top-level
  // sections, so deeper nested nodes stay inside it.
  const auto section = [&text](const std::string& name) {
    const auto begin = text.find("<NODE name=\"" + name + "\"");
    return text.substr(begin, text.find("\n      </NODE>", begin) - begin);
  };
  // '-labels' and '-max_nr_labelled_aas' must not appear again in the algorithm or resolver
  // subsections.
  EXPECT_EQ(section("algorithm").find("name=\"labels\""), std::string::npos);
  EXPECT_EQ(section("algorithm").find("name=\"max_nr_labelled_aas\""), std::string::npos);
  EXPECT_EQ(section("resolver").find("name=\"use_blacklist_owners\""), std::string::npos);
  EXPECT_EQ(section("resolver").find("name=\"labels\""), std::string::npos);
  EXPECT_NE(section("label_mass_shifts").find("name=\"Lys8\" value=\"8.0141988132\""), std::string::npos);
  const std::string linking = section("linking");
  const auto rt_node = linking.find("<NODE name=\"distance_RT\"");
  ASSERT_NE(rt_node, std::string::npos);
  // distance_RT is cut at its own first closing tag; since it has no max_difference, the 10 ppm
  // value found in linking has to come from another node there.
  const std::string distance_rt = linking.substr(rt_node, linking.find("</NODE>", rt_node) - rt_node);
  EXPECT_EQ(distance_rt.find("max_difference"), std::string::npos);
  EXPECT_NE(linking.find("name=\"unit\" value=\"ppm\""), std::string::npos);
  EXPECT_NE(linking.find("name=\"max_difference\" value=\"10"), std::string::npos);
  // [^>]* allows other attributes between value and advanced, so knock_out must be true and also
  // not marked advanced.
  const std::regex knock_out("<ITEM name=\"knock_out\" value=\"true\"[^>]*advanced=\"false\"");
  EXPECT_TRUE(std::regex_search(section("algorithm"), knock_out)) << section("algorithm").substr(0, 3000);
  EXPECT_NE(section("ratios").find("name=\"reference_channel\" value=\"1\""), std::string::npos);
  EXPECT_NE(section("ProteinQuantification").find("name=\"include_all\" value=\"true\""), std::string::npos);

  // The full help has to list the nested parameters with their colon-separated paths.
  const auto help = runTool({"--helphelp"});
  EXPECT_NE((help.out + help.err).find("algorithm:knock_out"), std::string::npos);
  EXPECT_NE((help.out + help.err).find("linking:distance_MZ:unit"), std::string::npos);
}

// End-to-end runs of the ExtendedFastaBuilder program: real UniProtKB entries checked by
// independent readers, exit codes, and that no partial output or temporary file survives.
#include "TestHelpers.h"

#include <TestSupport.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using ZelvorTest::ProcessResult;

namespace
{
  // Fixture file names under the shared uniprot folder, run one by one in the first test and
  // merged into one document in the second.
  const std::vector<std::string> kUniProtFiles = {
      "A6NJ78_isoforms.xml",  "O43653_PSCA.xml",         "P01308_insulin.xml",
      "P01325_disulfide.xml", "P04406_GAPDH.xml",        "P08709_F7.xml",
      "P26678_lipid_moiety.xml", "P40467_two_entries_variants.xml", "P53863_P07170_two_entries.xml",
      "P62805_histoneH4.xml"};

  // Resolves a file under the build tree's share/Zelvor data path.
  fs::path dataFile(const std::string& relative)
  {
    return fs::path(ZELVOR_TEST_BUILD_DIR) / "share" / "Zelvor" / relative;
  }

  ProcessResult runTool(std::vector<std::string> args)
  {
    // Prepends the tool binary so args hold only the options.
    args.insert(args.begin(), ZelvorTest::toolBinary("ExtendedFastaBuilder").string());
    return ZelvorTest::run(args);
  }

  std::vector<std::string> filesIn(const fs::path& dir)
  {
    std::vector<std::string> names;
    // Lists only the top level of dir; sorting lets the tests compare against sorted literal
    // lists.
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string describe(const ProcessResult& r)
  {
    return "exit " + std::to_string(r.exit_code) + "\nstdout:\n" + r.out + "\nstderr:\n" + r.err;
  }

  // Every entry of the shared files in one document.
  std::string combinedEntries(const std::vector<std::string>& files, bool mark_trembl)
  {
    std::string body;
    int index = 0;
    for (const auto& name : files)
    {
      // Entries are cut out as text from "<entry" to the end of the next "</entry>" (8
      // characters), keeping everything between.
      const std::string xml = ZelvorTest::readFile(ZelvorTest::sharedData("uniprot/" + name));
      std::size_t pos = 0;
      while ((pos = xml.find("<entry", pos)) != std::string::npos)
      {
        const std::size_t end = xml.find("</entry>", pos) + 8;
        std::string entry = xml.substr(pos, end - pos);
        // Every other entry becomes a TrEMBL one, so both prefixes interleave.
        if (mark_trembl && index++ % 2 == 1) entry.replace(entry.find("Swiss-Prot"), 10, "TrEMBL");
        body += entry + "\n";
        pos = end;
      }
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<uniprot xmlns=\"http://uniprot.org/uniprot\">\n" + body +
           "</uniprot>\n";
  }
} // namespace

// Skips the calling test when either CHEMISTRY file the tool reads by default is absent from the
// data path.
#define EFB_REQUIRE_DATA_FILES()                                                                                   \
  if (!fs::exists(dataFile("CHEMISTRY/UniProt_ptmlist.txt")) || !fs::exists(dataFile("CHEMISTRY/PSI-MOD.obo")))  \
  {                                                                                                                \
    ZELVOR_SKIP_MISSING_CHECKER() << "CHEMISTRY/UniProt_ptmlist.txt or PSI-MOD.obo not in the build's data path (scripts/place-data.sh)"; \
  }

TEST(ExtendedFastaBuilderTool, RealEntriesPassThePeffCheckerPyteomicsAndTheIsoformRebuild)
{
  ZELVOR_REQUIRE_SHARED_DATA(folder, "uniprot");
  EFB_REQUIRE_DATA_FILES();
  ZelvorTest::ScratchDir dir;
  for (const auto& name : kUniProtFiles)
  {
    SCOPED_TRACE(name);
    const fs::path in = folder / name;
    const fs::path out = dir / (fs::path(name).stem().string() + ".peff");
    // Each file runs three independent checks: the PEFF checker, a pyteomics reader, and an
    // isoform rebuild that reads the input alongside the output.
    const ProcessResult r = runTool({"-in", in.string(), "-out", out.string(), "-no_progress"});
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    const ProcessResult check = ZelvorTest::runPythonCheck("peff_check.py", {out.string()});
    EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
    const ProcessResult py = ZelvorTest::runPythonCheck("peff_pyteomics_check.py", {out.string()});
    EXPECT_EQ(py.exit_code, 0) << py.out << py.err;
    const ProcessResult iso = ZelvorTest::runPythonCheck("peff_isoform_check.py", {in.string(), out.string()});
    EXPECT_EQ(iso.exit_code, 0) << iso.out << iso.err;

    const fs::path with_ids = dir / (fs::path(name).stem().string() + ".ids.peff");
    // A second run adds -annotation_identifiers, and the checker is then told to require them.
    const ProcessResult ids = runTool({"-in", in.string(), "-out", with_ids.string(), "-annotation_identifiers"});
    ASSERT_EQ(ids.exit_code, 0) << describe(ids);
    const ProcessResult check_ids = ZelvorTest::runPythonCheck("peff_check.py", {with_ids.string(), "--require-annotation-ids"});
    EXPECT_EQ(check_ids.exit_code, 0) << check_ids.out << check_ids.err;
  }
  // The rich entries carry what the checker looks at: modifications, bonds, variants, processing, isoforms.
  const std::string f7 = ZelvorTest::readFile(dir / "P08709_F7.peff");
  for (const char* tag : {"\\ModResPsi=", "\\DisulfideBond=", "\\VariantSimple=", "\\Processed=", "\\ModRes="})
  {
    EXPECT_NE(f7.find(tag), std::string::npos) << tag;
  }
  const std::string met15 = ZelvorTest::readFile(dir / "A6NJ78_isoforms.peff");
  // A6NJ78 yields isoform headers, the "-4" one among them, and four entries in all.
  EXPECT_NE(met15.find(">sp:A6NJ78-4 "), std::string::npos);
  EXPECT_NE(met15.find("# NumberOfEntries=4\n"), std::string::npos);
  const std::string lipid = ZelvorTest::readFile(dir / "P26678_lipid_moiety.peff");
  EXPECT_NE(lipid.find("S-palmitoyl"), std::string::npos);
}

TEST(ExtendedFastaBuilderTool, MixedDatasetsGzipAndAllOptions)
{
  ZELVOR_REQUIRE_SHARED_DATA(folder, "uniprot");
  EFB_REQUIRE_DATA_FILES();
  ZelvorTest::ScratchDir dir;
  // The date in the file name is what the tool later reports as DbVersion.
  ZelvorTest::writeFile(dir / "uniprot_mixed_2024_01_17.xml", combinedEntries(kUniProtFiles, true));
  // gzip replaces the XML with its .gz, so only the compressed file remains as input.
  ASSERT_EQ(ZelvorTest::run({"/bin/gzip", (dir / "uniprot_mixed_2024_01_17.xml").string()}).exit_code, 0);
  const std::string in = (dir / "uniprot_mixed_2024_01_17.xml.gz").string();
  const std::string out = (dir / "mixed.peff").string();
  std::vector<std::string> args{"-in", in, "-out", out};
  // unimod.obo is optional; it is passed only when present in the data path.
  if (fs::exists(dataFile("CHEMISTRY/unimod.obo")))
  {
    args.insert(args.end(), {"-unimod_obo", dataFile("CHEMISTRY/unimod.obo").string()});
  }
  const ProcessResult r = runTool(args);
  ASSERT_EQ(r.exit_code, 0) << describe(r);
  EXPECT_NE(r.out.find("using the date in the input file name: '# DbVersion=2024_01_17'."), std::string::npos);
  // The ten files hold twelve entries in all, two of the files holding two each.
  EXPECT_NE(r.out.find("ExtendedFastaBuilder: parsed 12 UniProtKB entries (12 writable)."), std::string::npos) << r.out;
  const std::string peff = ZelvorTest::readFile(out);
  // Two blocks in first-seen order; all sp entries, then all tr entries.
  const auto sp_block = peff.find("# Prefix=sp\n");
  const auto tr_block = peff.find("# Prefix=tr\n");
  ASSERT_NE(sp_block, std::string::npos);
  ASSERT_NE(tr_block, std::string::npos);
  EXPECT_LT(sp_block, tr_block);
  // The last sp header comes before the first tr header, so the two prefixes do not mix.
  EXPECT_LT(peff.rfind("\n>sp:"), peff.find("\n>tr:"));
  EXPECT_NE(peff.find("# DbVersion=2024_01_17\n"), std::string::npos);
  for (const char* script : {"peff_check.py", "peff_pyteomics_check.py"})
  {
    const ProcessResult check = ZelvorTest::runPythonCheck(script, {out});
    EXPECT_EQ(check.exit_code, 0) << script << "\n" << check.out << check.err;
  }
  const ProcessResult iso = ZelvorTest::runPythonCheck("peff_isoform_check.py", {in, out});
  EXPECT_EQ(iso.exit_code, 0) << iso.out << iso.err;

  // One forced prefix: one block with every entry; the omit flags drop their tags and the isoforms.
  const std::string bare = (dir / "bare.peff").string();
  // -prefix forces one block holding every entry, and -dbversion replaces the version taken from
  // the file name.
  const ProcessResult b = runTool({"-in", in, "-out", bare, "-prefix", "up", "-dbversion", "r1", "-omit_molecular_processing",
                                   "-omit_amino_acid_modifications", "-omit_sequence_variations", "-omit_isoforms"});
  ASSERT_EQ(b.exit_code, 0) << describe(b);
  const std::string text = ZelvorTest::readFile(bare);
  EXPECT_EQ(text.find("# Prefix=tr"), std::string::npos);
  EXPECT_NE(text.find("# Prefix=up\n# Decoy=false\n# DbSource=https://www.uniprot.org\n# DbVersion=r1\n# NumberOfEntries=12\n"),
            std::string::npos);
  // "-2 " would appear in an isoform header such as ">sp:A6NJ78-2 ", so its absence shows isoforms
  // were dropped.
  for (const char* tag : {"\\ModRes", "\\Variant", "\\Processed", "\\DisulfideBond", "-2 "})
  {
    EXPECT_EQ(text.find(tag), std::string::npos) << tag;
  }
  EXPECT_EQ(ZelvorTest::runPythonCheck("peff_check.py", {bare}).exit_code, 0);
  // Only inputs and the two outputs remain; no spool or temporary file is left.
  EXPECT_EQ(filesIn(dir.path()), (std::vector<std::string>{"bare.peff", "mixed.peff", "uniprot_mixed_2024_01_17.xml.gz"}));
}

TEST(ExtendedFastaBuilderTool, NextProtReferenceReadsInTheIndependentReaders)
{
  // Only the readers run here; the reference file does not come from the tool.
  ZELVOR_REQUIRE_SHARED_DATA(reference, "peff/nextprot_NX_P07585.peff");
  for (const char* script : {"peff_check.py", "peff_pyteomics_check.py"})
  {
    const ProcessResult check = ZelvorTest::runPythonCheck(script, {reference.string()});
    EXPECT_EQ(check.exit_code, 0) << script << "\n" << check.out << check.err;
  }
}

TEST(ExtendedFastaBuilderTool, CheckerCatchesBrokenFiles)
{
  // Each case breaks one rule of a valid file; the checker must notice.
  const std::string valid = "# PEFF 1.0\n# //\n# DbName=UniProtKB\n# Prefix=sp\n# DbVersion=1\n# NumberOfEntries=1\n"
                            "# SequenceType=AA\n# HasAnnotationIdentifiers=true\n# //\n"
                            ">sp:P1 \\Length=4 \\ModResPsi=(0:2|MOD:00798|half cystine)(1:4|MOD:00798|half cystine)"
                            " \\DisulfideBond=(2:0,1)\nMCAC\n";
  ZelvorTest::ScratchDir dir;
  ZelvorTest::writeFile(dir / "valid.peff", valid);
  // The unbroken file must pass first, so each failure below comes from its one change.
  ASSERT_EQ(ZelvorTest::runPythonCheck("peff_check.py", {(dir / "valid.peff").string()}).exit_code, 0);
  const std::vector<std::pair<std::string, std::string>> breaks = {
      {"# NumberOfEntries=1", "# NumberOfEntries=2"}, {"\\Length=4", "\\Length=5"}, {"(1:4|", "(1:3|"},
      {"(2:0,1)", "(2:0,7)"},                         {">sp:", ">xx:"},             {"MCAC", "MC-C"},
      {"\\ModResPsi=(", "\\ModResPsi=["},             {"# HasAnnotationIdentifiers=true\n", ""}};
  for (const auto& [from, to] : breaks)
  {
    std::string broken = valid;
    // Only the first occurrence of each pattern is replaced.
    broken.replace(broken.find(from), from.size(), to);
    ZelvorTest::writeFile(dir / "broken.peff", broken);
    // Exit code 1 is the checker's verdict on a bad file, distinct from a crash.
    EXPECT_EQ(ZelvorTest::runPythonCheck("peff_check.py", {(dir / "broken.peff").string()}).exit_code, 1) << to;
  }
}

TEST(ExtendedFastaBuilderTool, BadSettingsAndEmptyInputsLeaveNothingBehind)
{
  ZelvorTest::ScratchDir dir;
  ZelvorTest::writeFile(dir / "one.xml", "<uniprot><entry dataset=\"Swiss-Prot\"><accession>P1</accession>"
                                         "<sequence length=\"3\" version=\"1\">MKV</sequence></entry></uniprot>");
  ZelvorTest::writeFile(dir / "none.xml", "<uniprot></uniprot>");
  // A file named like a spool of out.peff must survive every run unchanged.
  ZelvorTest::writeFile(dir / "out.peff.sp.tmp", "not ours");
  const std::string one = (dir / "one.xml").string();
  const std::string out = (dir / "out.peff").string();
  struct Case
  {
    std::vector<std::string> args;
    int exit_code;
    std::string message;
  };
  // A prefix with ':' or a path, a version with a line break that would start a forged header, an
  // input with no entries and a missing input each fail with their own code and message.
  const std::vector<Case> cases = {
      {{"-in", one, "-prefix", "sp:x"}, 6, "ExtendedFastaBuilder: invalid -prefix"},
      {{"-in", one, "-prefix", "../../etc"}, 6, "ExtendedFastaBuilder: invalid -prefix"},
      {{"-in", one, "-dbversion", "2024\n# Prefix=evil"}, 6, "ExtendedFastaBuilder: invalid -dbversion"},
      {{"-in", (dir / "none.xml").string(), "-omit_amino_acid_modifications"}, 10,
       "ExtendedFastaBuilder: no writable entries; refusing to write an empty PEFF file."},
      {{"-in", (dir / "missing.xml").string()}, 1, "missing.xml"},
  };
  for (const Case& c : cases)
  {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-out", out});
    const ProcessResult r = runTool(args);
    EXPECT_EQ(r.exit_code, c.exit_code) << describe(r);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << describe(r);
    // After every failed run the listing is as before: no output and no spool.
    EXPECT_EQ(filesIn(dir.path()), (std::vector<std::string>{"none.xml", "one.xml", "out.peff.sp.tmp"}));
  }
  // A successful run leaves the PEFF alone, and a file named like an old-style spool untouched.
  const ProcessResult ok = runTool({"-in", one, "-out", out, "-omit_amino_acid_modifications"});
  ASSERT_EQ(ok.exit_code, 0) << describe(ok);
  EXPECT_EQ(filesIn(dir.path()), (std::vector<std::string>{"none.xml", "one.xml", "out.peff", "out.peff.sp.tmp"}));
  EXPECT_EQ(ZelvorTest::readFile(dir / "out.peff.sp.tmp"), "not ours");
  // The input name holds no date and no -dbversion is given, so the version is "unknown".
  EXPECT_NE(ZelvorTest::readFile(out).find("# DbVersion=unknown\n"), std::string::npos);
}

TEST(ExtendedFastaBuilderTool, FullDiskEndsWithOutputNotWritableAndNoPeff)
{
  ZELVOR_REQUIRE_SHARED_DATA(in, "uniprot/P04406_GAPDH.xml");
  ZelvorTest::ScratchDir dir;
  const std::string out = (dir / "db.peff").string();
  const std::string tool = ZelvorTest::toolBinary("ExtendedFastaBuilder").string();
  const std::vector<std::string> common{tool, "-in", in.string(), "-out", out, "-omit_amino_acid_modifications"};

  // Size of the spool (the entries) and of the whole file, from a run without a limit.
  ProcessResult full = ZelvorTest::run(common);
  ASSERT_EQ(full.exit_code, 0) << describe(full);
  const auto file_size = static_cast<long>(fs::file_size(out));
  const std::string text = ZelvorTest::readFile(out);
  // entries_size counts from the first header's '>' to the end of the file, i.e. everything after
  // the header block.
  const auto entries_size = static_cast<long>(text.size() - text.find("\n>") - 1);
  fs::remove(out);

  struct Case
  {
    long limit;
    std::string message;
  };
  // A limit below the entries fails while spooling; one between entries and whole file fails the output.
  for (const Case& c : {Case{entries_size / 2, "cannot write spool file"},
                        Case{(entries_size + file_size) / 2, "ExtendedFastaBuilder: cannot write output file"}})
  {
    std::vector<std::string> args{std::to_string(c.limit)};
    args.insert(args.end(), common.begin(), common.end());
    // The script takes the size limit first, then the command to run under it.
    const ProcessResult r = ZelvorTest::runPythonCheck("run_with_file_size_limit.py", args);
    EXPECT_EQ(r.exit_code, 5) << c.limit << "\n" << describe(r);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << describe(r);
    EXPECT_TRUE(filesIn(dir.path()).empty()) << filesIn(dir.path()).size();
  }

  // An existing PEFF is not replaced by a failed run.
  ZelvorTest::writeFile(out, "previous");
  std::vector<std::string> args{std::to_string(entries_size / 2)};
  args.insert(args.end(), common.begin(), common.end());
  EXPECT_EQ(ZelvorTest::runPythonCheck("run_with_file_size_limit.py", args).exit_code, 5);
  // The earlier file keeps its content, so output replaces the target only after a complete write.
  EXPECT_EQ(ZelvorTest::readFile(out), "previous");
}

TEST(ExtendedFastaBuilderTool, DataFilesComeFromTheDataPath)
{
  // A copy of the program beside a data path without CHEMISTRY files.
  ZelvorTest::ScratchDir dir;
  // Builds bin and share/Zelvor/TOOLS beside each other so the copied tool finds this data path,
  // which holds no CHEMISTRY folder.
  fs::create_directories(dir / "bin");
  fs::create_directories(dir / "share" / "Zelvor" / "TOOLS");
  fs::copy_file(ZelvorTest::toolBinary("ExtendedFastaBuilder"), dir / "bin" / "ExtendedFastaBuilder");
  // The symlink gives the copied binary the build's libraries.
  fs::create_directory_symlink(fs::path(ZELVOR_TEST_BUILD_DIR) / "lib", dir / "lib");
  ZelvorTest::writeFile(dir / "share" / "Zelvor" / "TOOLS" / "tools.tsv", "ExtendedFastaBuilder\tFile Converter\n");
  ZelvorTest::writeFile(dir / "one.xml", "<uniprot><entry><accession>P1</accession><feature type=\"modified residue\" "
                                         "description=\"Phosphoserine\"><location><position position=\"2\"/></location>"
                                         "</feature><sequence length=\"3\">MSV</sequence></entry></uniprot>");
  const std::string tool = (dir / "bin" / "ExtendedFastaBuilder").string();
  const std::string in = (dir / "one.xml").string();
  const std::string out = (dir / "one.peff").string();

  ProcessResult r = ZelvorTest::run({tool, "-in", in, "-out", out});
  // The entry has a modified residue, so the PTM list is needed and its absence stops the run
  // before any output.
  EXPECT_EQ(r.exit_code, 1) << describe(r);
  EXPECT_NE(r.err.find("ExtendedFastaBuilder: cannot locate bundled CHEMISTRY/UniProt_ptmlist.txt and -ptmlist not given."),
            std::string::npos)
      << describe(r);
  EXPECT_FALSE(fs::exists(out));

  // Omitting modifications means no PTM list is read, so the same run succeeds.
  r = ZelvorTest::run({tool, "-in", in, "-out", out, "-omit_amino_acid_modifications"});
  EXPECT_EQ(r.exit_code, 0) << describe(r);

  // A PTM list given by hand without PSI-MOD: the name falls back and the run says so.
  ZelvorTest::writeFile(dir / "ptm.txt", "ID   Phosphoserine\nAC   PTM-0253\nDR   PSI-MOD; MOD:00046.\n//\n");
  r = ZelvorTest::run({tool, "-in", in, "-out", out, "-ptmlist", (dir / "ptm.txt").string()});
  EXPECT_EQ(r.exit_code, 0) << describe(r);
  // Without PSI-MOD the name in the output is the PTM list ID, while the MOD accession still comes
  // from its DR line.
  EXPECT_NE(ZelvorTest::readFile(out).find("\\ModResPsi=(2|MOD:00046|Phosphoserine)"), std::string::npos);
  EXPECT_NE(r.err.find("ExtendedFastaBuilder: 1 modification name(s) across 1 distinct accession(s) fell back to UniProt "
                       "ptmlist IDs"),
            std::string::npos)
      << describe(r);
}

// Hostile entries: a line break in a text field never starts a forged entry; a sequence with
// anything but residue letters skips its entry with a warning naming it, a position that is no
// position is named in a warning; a PTM list that cannot be read, holds no entry or is cut short
// stops the run.
TEST(ExtendedFastaBuilderTool, HostileEntriesAndPtmLists)
{
  ZelvorTest::ScratchDir dir;
  // P1's name embeds a line break and a forged header, P2's sequence holds non-letter characters
  // including a UTF-8 one, and P3 has a non-numeric position.
  ZelvorTest::writeFile(dir / "in.xml",
                        "<uniprot><entry dataset=\"Swiss-Prot\"><accession>P1</accession><protein><recommendedName>"
                        "<fullName>Good&#10;&gt;sp:EVIL \\Length=1&#13;&#9;</fullName></recommendedName></protein>"
                        "<sequence length=\"3\" version=\"1\">MKV</sequence></entry>"
                        "<entry dataset=\"Swiss-Prot\"><accession>P2</accession>"
                        "<sequence length=\"4\" version=\"1\">MK*|V\xC3\xA9</sequence></entry>"
                        "<entry dataset=\"Swiss-Prot\"><accession>P3</accession>"
                        "<sequence length=\"5\" version=\"1\">MKVLA</sequence><feature type=\"modified residue\" "
                        "description=\"Phosphoserine\"><location><position position=\"abc\"/></location></feature>"
                        "</entry></uniprot>");
  const ProcessResult r = runTool({"-in", (dir / "in.xml").string(), "-out", (dir / "out.peff").string(),
                                   "-omit_amino_acid_modifications"});
  ASSERT_EQ(r.exit_code, 0) << describe(r);
  const std::string peff = ZelvorTest::readFile(dir / "out.peff");
  std::vector<std::string> headers;
  std::istringstream lines(peff);
  for (std::string line; std::getline(lines, line);)
  {
    if (!line.empty() && line[0] == '>') headers.push_back(line);
    // getline strips the newline, so any byte below 0x20 left in a line came from the entry's
    // text.
    for (char c : line) EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20) << line;
  }
  // Only P1 and P3 are written: the forged header never became a line of its own, and P2 was
  // skipped.
  ASSERT_EQ(headers.size(), 2u) << peff;
  EXPECT_EQ(headers[0].rfind(">sp:P1 ", 0), 0u) << headers[0];
  EXPECT_NE(headers[0].find("\\Length=3"), std::string::npos) << headers[0];
  EXPECT_EQ(headers[1].rfind(">sp:P3 ", 0), 0u) << headers[1];
  EXPECT_NE(headers[1].find("\\Length=5"), std::string::npos) << headers[1];
  EXPECT_NE(r.err.find("skipping entry P2: its sequence holds a character that is not a residue letter"), std::string::npos)
    << describe(r);
  // The warning appears even with modifications omitted, so positions are read before that option
  // applies.
  EXPECT_NE(r.err.find("ExtendedFastaBuilder: P3 modified residue position 'abc' is not a residue position; read as "
                       "unknown."),
            std::string::npos)
    << describe(r);

  fs::create_directories(dir / "folder");
  // A file of arbitrary bytes that is not a PTM list.
  ZelvorTest::writeFile(dir / "random.txt", std::string("\x8f\x01\xff garbage\n\x13\x37", 14));
  // UniProt's list cut in half (in the middle of an entry, without its closing lines).
  const fs::path full_list = ZelvorTest::sharedData("ontologies/ptmlist.txt");
  // sharedData gives an empty path when the full list is absent; the cut-short case is then left
  // out.
  if (!full_list.empty())
  {
    const std::string full = ZelvorTest::readFile(full_list);
    ZelvorTest::writeFile(dir / "half.txt", full.substr(0, full.size() / 2));
  }
  // Each broken list pairs with its exit code: a directory 2, an unreadable or truncated list 3, a
  // missing file 1.
  std::vector<std::pair<std::string, int>> lists = {{"folder", 2}, {"random.txt", 3}, {"absent.txt", 1}};
  if (!full_list.empty()) lists.emplace_back("half.txt", 3);
  for (const auto& [list, code] : lists)
  {
    SCOPED_TRACE(list);
    const ProcessResult bad = runTool({"-in", (dir / "in.xml").string(), "-out", (dir / "bad.peff").string(), "-ptmlist",
                                       (dir / list).string()});
    EXPECT_EQ(bad.exit_code, code) << describe(bad);
    // Every error names the list's path, and no output file is created.
    EXPECT_NE(bad.err.find((dir / list).string()), std::string::npos) << describe(bad);
    EXPECT_FALSE(fs::exists(dir / "bad.peff"));
  }
}

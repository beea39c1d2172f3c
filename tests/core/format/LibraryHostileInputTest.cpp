// Damaged transition libraries and result files: every reader refuses them with a ParseError that
// names the file and the place (line and column, table and column, or element), never with a
// crash, a silent default or an internal error.
#include "GlimraTestFixture.h"
#include "TestSupport.h"

#include <zelvor/base/Exception.h>
#include <zelvor/base/StringUtils.h>
#include <zelvor/base/ThreadBudget.h>
#include <zelvor/format/grz/GRZFile.h>
#include <zelvor/format/pqp/TransitionPQPFile.h>
#include <zelvor/format/sqlite/SqliteDatabase.h>
#include <zelvor/format/traml/TraMLFile.h>
#include <zelvor/format/transitiontsv/TransitionTSVFile.h>
#include <zelvor/kernel/TargetedExperiment.h>

#include <functional>
#include <map>


using namespace Zelvor;
using namespace ZelvorTest;

namespace
{
  // Two groups of two transitions; lines 2 to 5.
  const std::string kHeader = "PrecursorMz\tProductMz\tLibraryIntensity\tNormalizedRetentionTime\tPeptideSequence\t"
                              "PrecursorCharge\tFragmentSeriesNumber\tTransitionGroupId\tTransitionId\n";
  const std::vector<std::string> kRows = {"500.25\t600.3\t100\t12.5\tPEPTIDEK\t2\t5\tg1\tt1",
                                          "500.25\t700.4\t50\t12.5\tPEPTIDEK\t2\t6\tg1\tt2",
                                          "400.2\t450.1\t80\t-3\tELVISK\t2\t4\tg2\tt3",
                                          "400.2\t550.1\t60\t-3\tELVISK\t2\t5\tg2\tt4"};

  // The same list with ProteinId and GeneName (columns 9 and 10; a gene name not in ASCII).
  const std::string kTextHeader = kHeader.substr(0, kHeader.size() - 1) + "\tProteinId\tGeneName\n";
  // Each row gains the same ProteinId and GeneName as the other row of its group, so this list
  // reads without error until one field is changed.
  const std::vector<std::string> kTextRows = {kRows[0] + "\tP1;P2\tGEN\xCE\xB1", kRows[1] + "\tP1;P2\tGEN\xCE\xB1",
                                              kRows[2] + "\tP3\tGENB", kRows[3] + "\tP3\tGENB"};

  std::string listWith(const std::string& header, const std::vector<std::string>& rows, std::size_t row,
                       std::size_t column, const std::string& value)
  {
    std::string text = header;
    for (std::size_t r = 0; r < rows.size(); ++r)
    {
      std::vector<std::string> fields = StringUtils::split(rows[r], '\t');
      // An empty value leaves an empty field between two tabs, so the row keeps its field count.
      if (r == row) fields[column] = value;
      text += StringUtils::join(fields, "\t") + "\n";
    }
    return text;
  }

  // Damages the nine-column list.
  std::string tsvWith(std::size_t row, std::size_t column, const std::string& value)
  {
    return listWith(kHeader, kRows, row, column, value);
  }

  // Damages the eleven-column list, where field 9 is ProteinId and field 10 is GeneName.
  std::string textTsvWith(std::size_t row, std::size_t column, const std::string& value)
  {
    return listWith(kTextHeader, kTextRows, row, column, value);
  }

  // Runs `read` and returns the ParseError's message ("" and a failure when it does not throw one).
  std::string parseErrorOf(const std::function<void()>& read)
  {
    try
    {
      read();
      // Reaching here means nothing was thrown, so the function falls through to return an empty
      // message.
      ADD_FAILURE() << "the input was accepted";
    }
    catch (const Exception::ParseError& e)
    {
      return e.what();
    }
    catch (const std::exception& e)
    {
      // Any other std::exception counts as a failure. The empty string returned then also fails
      // every containment check made on it later.
      ADD_FAILURE() << "not a ParseError: " << e.what();
    }
    return {};
  }

  void expectContains(const std::string& text, const std::string& part)
  {
    // The whole message is printed on failure, so the missing part can be seen in context.
    EXPECT_NE(text.find(part), std::string::npos) << "'" << part << "' not in: " << text;
  }

  void readTsv(const fs::path& path)
  {
    // The library is discarded; only whether and how the read throws matters.
    Glimra::LightTargetedExperiment library;
    TransitionTSVFile().convertTSVToTargetedExperiment(path.string(), FileTypes::TSV, library);
  }

  void readPqp(const fs::path& path)
  {
    Glimra::LightTargetedExperiment library;
    TransitionPQPFile().convertPQPToTargetedExperiment(path.string(), library);
  }
} // namespace

TEST(LibraryHostileInput, TransitionTsvRefusesBadValuesWithLineAndColumn)
{
  // One damaged list: a trace name, the full file text and the parts its error message must
  // contain.
  struct Case
  {
    std::string name;
    std::string text;
    std::vector<std::string> expected;
  };
  // Setting field 0 of row 0 to its own value gives the undamaged list, ending in a line end.
  const std::string full = tsvWith(0, 0, "500.25");
  const std::vector<Case> cases = {
    {"cut mid-row", full.substr(0, full.find("\t550.1")), {"(line 5): the row has 1 fields where the header has 9"}},
    {"RT text in a later row of its group", tsvWith(1, 3, "abc"), {"(line 3, column NormalizedRetentionTime): not a number: 'abc'"}},
    {"precursor m/z NaN", tsvWith(2, 0, "NaN"), {"(line 4, column PrecursorMz): not a finite number: 'NaN'"}},
    {"product m/z negative", tsvWith(1, 1, "-500"), {"(line 3, column ProductMz): must be above 0: '-500'"}},
    {"product m/z infinite", tsvWith(1, 1, "inf"), {"(line 3, column ProductMz): not a finite number: 'inf'"}},
    {"product m/z huge", tsvWith(1, 1, "1e308"), {"(line 3, column ProductMz): must be at most 1e+06: '1e308'"}},
    {"product m/z NaN", tsvWith(3, 1, "NaN"), {"(line 5, column ProductMz): not a finite number"}},
    {"product m/z empty", tsvWith(3, 1, ""), {"(line 5, column ProductMz): no value"}},
    {"intensity negative", tsvWith(0, 2, "-1"), {"(line 2, column LibraryIntensity): must be at least 0"}},
    {"charge beyond an int", tsvWith(0, 5, "1e308"), {"(line 2, column PrecursorCharge): must be at most 1000"}},
    {"fragment number fraction", tsvWith(0, 6, "2.5"), {"(line 2, column FragmentSeriesNumber): not an integer"}},
    {"repeated transition id", tsvWith(3, 8, "t2"),
     {"(line 5, column TransitionId): transition identifier 't2' occurs more than once (first on line 3)"}},
    // Texts that reach the outputs: control bytes and invalid UTF-8 are refused.
    {"NUL in a protein", textTsvWith(1, 9, std::string("P1\0;P2", 6)),
     {"(line 3, column ProteinId): byte 0x00 at position 3 is a control byte or not valid UTF-8 (after 'P1')"}},
    {"invalid UTF-8 in a group id", textTsvWith(2, 7, "g\xFF"), {"(line 4, column TransitionGroupId): byte 0xFF at position 2"}},
    {"control byte in a gene name", textTsvWith(0, 10, "GEN\x01"), {"(line 2, column GeneName): byte 0x01 at position 4"}},
    {"DEL in a transition id", textTsvWith(3, 8, "t4\x7F"), {"(line 5, column TransitionId): byte 0x7F"}},
    {"overlong UTF-8 in a sequence", textTsvWith(0, 4, "PEP\xC0\xAFTIDEK"), {"(line 2, column PeptideSequence): byte 0xC0"}},
    {"UTF-8 cut short at the end of a gene name", textTsvWith(3, 10, "GENB\xE2\x82"), {"(line 5, column GeneName): byte 0xE2"}},
    {"UTF-16 surrogate in a protein", textTsvWith(2, 9, "P3\xED\xA0\x80"), {"(line 4, column ProteinId): byte 0xED"}},
    // A later row of a group that describes another precursor than the group's first row.
    {"another precursor m/z in a group", textTsvWith(1, 0, "501.25"),
     {"(line 3): transition group 'g1' has rows with different precursor m/z ('500.25', then '501.25'): line 2 and line 3"}},
    {"another charge in a group", textTsvWith(3, 5, "3"),
     {"(line 5): transition group 'g2' has rows with different precursor charge ('2', then '3'): line 4 and line 5"}},
    {"another peptide in a group", textTsvWith(1, 4, "PEPTIDER"),
     {"(line 3): transition group 'g1' has rows with different peptide sequence ('PEPTIDEK', then 'PEPTIDER'): line 2 "
      "and line 3"}},
    {"another protein in a group", textTsvWith(3, 9, "P4"),
     {"(line 5): transition group 'g2' has rows with different proteins ('P3', then 'P4'): line 4 and line 5"}},
    {"a protein less in a group", textTsvWith(1, 9, "P2"), {"different proteins ('P1;P2', then 'P2'): line 2 and line 3"}},
  };
  ScratchDir dir;
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    // Every case overwrites the same file, so each read sees only its own text.
    const fs::path path = dir / "library.tsv";
    writeFile(path, c.text);
    const std::string message = parseErrorOf([&] { readTsv(path); });
    // The message must name the file as well as the place.
    expectContains(message, path.string());
    for (const auto& part : c.expected) expectContains(message, part);
  }
  // The undamaged list reads, also without a line end after its last row.
  writeFile(dir / "library.tsv", full.substr(0, full.size() - 1));
  EXPECT_NO_THROW(readTsv(dir / "library.tsv"));
  // A group's rows agree when they list its proteins in another order or leave a text empty.
  for (const std::string& text : {textTsvWith(1, 9, " P2 ;P1"), textTsvWith(1, 9, ""), textTsvWith(3, 4, ""),
                                  textTsvWith(0, 0, "500.25")})
  {
    // The four texts are: row 1 listing its proteins reversed and padded with spaces, row 1 with
    // no proteins, row 3 with no sequence, and the undamaged list. Each must read as two compounds
    // whose first keeps P1 and P2, in that order, and the first row's gene name.
    writeFile(dir / "library.tsv", text);
    Glimra::LightTargetedExperiment library;
    ASSERT_NO_THROW(TransitionTSVFile().convertTSVToTargetedExperiment((dir / "library.tsv").string(), FileTypes::TSV,
                                                                       library));
    ASSERT_EQ(library.compounds.size(), 2u);
    EXPECT_EQ(library.compounds[0].protein_refs, (std::vector<std::string>{"P1", "P2"}));
    EXPECT_EQ(library.compounds[0].gene_name, "GEN\xCE\xB1");
  }
  // The check of the group's rows is the one override_group_label_check switches off.
  writeFile(dir / "library.tsv", textTsvWith(1, 9, "P4"));
  // Row 1 now names P4 where its group's first row names P1;P2, which the default reader refuses
  // as different proteins.
  TransitionTSVFile lenient;
  Param param = lenient.getParameters();
  // The switch is set on this reader's own parameters, so only this reader accepts the file.
  param.setValue("override_group_label_check", "true");
  lenient.setParameters(param);
  Glimra::LightTargetedExperiment library;
  EXPECT_NO_THROW(lenient.convertTSVToTargetedExperiment((dir / "library.tsv").string(), FileTypes::TSV, library));
}

TEST(LibraryHostileInput, PqpRefusesDamageNamingFileTableAndColumn)
{
  ScratchDir dir;
  const fs::path good = dir / "good.pqp";
  // The undamaged list is converted once to a PQP file, which every case then copies or rewrites.
  writeFile(dir / "library.tsv", tsvWith(0, 0, "500.25"));
  {
    Glimra::LightTargetedExperiment library;
    TransitionTSVFile().convertTSVToTargetedExperiment((dir / "library.tsv").string(), FileTypes::TSV, library);
    TransitionPQPFile().convertLightTargetedExperimentToPQP(good.string(), library);
  }
  // The raw bytes of the good file feed the truncated and overwritten cases.
  const std::string bytes = readFile(good);

  struct Case
  {
    std::string name;
    std::function<void(const fs::path&)> damage;
    std::string expected;
  };
  // Returns a damage step that copies the good library to the case's path and runs one SQL
  // statement on the copy, so good.pqp stays unchanged for the final read. The statement pointer
  // is captured by value; every call passes a string literal.
  const auto edit = [&](const char* sql) {
    return [&, sql](const fs::path& path) {
      fs::copy_file(good, path, fs::copy_options::overwrite_existing);
      SqliteDatabase(path.string(), SqliteDatabase::Mode::READ_WRITE).execute(sql);
    };
  };
  // The first three cases break the file below the SQL level and must be reported as damaged or
  // not SQLite. The rest keep a valid database and must name the missing table or column, or the
  // table, row ID and column of the bad value.
  const std::vector<Case> cases = {
    {"not SQLite", [](const fs::path& p) { writeFile(p, std::string(4096, 'x')); },
     "damaged or not an SQLite database (file is not a database)"},
    {"truncated", [&](const fs::path& p) { writeFile(p, bytes.substr(0, bytes.size() / 3)); },
     "damaged or not an SQLite database"},
    {"overwritten pages",
     [&](const fs::path& p) {
       // The first 4096 bytes stay as they are. Every later byte becomes byte times 7 plus 13 in
       // char arithmetic, scrambling the rest of the file.
       std::string damaged = bytes;
       for (std::size_t i = 4096; i < damaged.size(); ++i) damaged[i] = static_cast<char>(damaged[i] * 7 + 13);
       writeFile(p, damaged);
     },
     "damaged or not an SQLite database"},
    {"renamed column", edit("ALTER TABLE TRANSITION RENAME COLUMN PRODUCT_MZ TO PRODUCT"),
     "not a PQP library: table TRANSITION has no column PRODUCT_MZ"},
    {"missing table", edit("DROP TABLE TRANSITION_PRECURSOR_MAPPING"),
     "not a PQP library: no table TRANSITION_PRECURSOR_MAPPING"},
    {"negative product mz", edit("UPDATE TRANSITION SET PRODUCT_MZ = -500 WHERE ID = 2"),
     "(table TRANSITION, ID 2, column PRODUCT_MZ): must be above 0"},
    {"text retention time", edit("UPDATE PRECURSOR SET LIBRARY_RT = 'abc' WHERE ID = 1"),
     "(table PRECURSOR, ID 1, column LIBRARY_RT): not a number: 'abc'"},
    {"infinite intensity", edit("UPDATE TRANSITION SET LIBRARY_INTENSITY = 9e999 WHERE ID = 0"),
     "(table TRANSITION, ID 0, column LIBRARY_INTENSITY): not a finite number"},
    {"control byte in a sequence", edit("UPDATE PEPTIDE SET MODIFIED_SEQUENCE = 'PEP' || char(1) || 'TIDEK'"),
     "column MODIFIED_SEQUENCE): byte 0x01 at position 4 is a control byte or not valid UTF-8 (after 'PEP')"},
    {"invalid UTF-8 in an annotation", edit("UPDATE TRANSITION SET ANNOTATION = CAST(X'79FF' AS TEXT) WHERE ID = 1"),
     "(table TRANSITION, ID 1, column ANNOTATION): byte 0xFF at position 2"},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    // Each case writes its own file, named after the case, so no case reads another's copy.
    const fs::path path = dir / (c.name + ".pqp");
    c.damage(path);
    const std::string message = parseErrorOf([&] { readPqp(path); });
    expectContains(message, path.string());
    expectContains(message, c.expected);
  }
  // The source file still reads, so each failure above comes from the damage alone.
  EXPECT_NO_THROW(readPqp(good));
}

TEST(LibraryHostileInput, TraMLRefusesBadValuesAtTheirElement)
{
  ZELVOR_REQUIRE_SHARED_DATA(toy, "mzml/traml/ToyExample1.TraML");
  const std::string text = readFile(toy);
  struct Case
  {
    std::string from, to; // the first `from` of the file becomes `to`
    std::string expected;
  };
  const std::string mz = "value=\"1040.57\"";            // the first product m/z
  const std::string second = "id=\"ADTHFLLNIYDQLR-M1-T2\""; // the second transition
  ScratchDir dir;
  // Each case edits one attribute of an otherwise valid file. The m/z cases change the first
  // product m/z. The duplicate case gives the second transition the first one's identifier. The
  // last two add character references inside identifier attributes.
  for (const Case& c : {Case{mz, "value=\"NaN\"", "not a finite number: 'NaN'"},
                        Case{mz, "value=\"-500\"", "must be above 0: '-500'"},
                        Case{mz, "value=\"1e308\"", "must be at most 1e+06"},
                        Case{mz, "value=\"abc\"", "not a number: 'abc'"},
                        Case{second, "id=\"ADTHFLLNIYDQLR-M1-T1\"",
                             "transition identifier 'ADTHFLLNIYDQLR-M1-T1' occurs more than once"},
                        // Character references give control bytes the XML parser lets through.
                        Case{second, "id=\"T2&#9;\"", "'id': byte 0x09 at position 3 is a control byte"},
                        Case{"id=\"Q12149\"", "id=\"Q12149&#10;\"", "'id': byte 0x0A at position 7"}})
  {
    SCOPED_TRACE(c.to);
    std::string damaged = text;
    // Only the first occurrence is replaced; the assertion stops the case if the file lacks the
    // text.
    const auto at = damaged.find(c.from);
    ASSERT_NE(at, std::string::npos);
    damaged.replace(at, c.from.size(), c.to);
    const fs::path path = dir / "library.TraML";
    writeFile(path, damaged);
    const std::string message = parseErrorOf([&] {
      TargetedExperiment experiment;
      TraMLFile().load(path.string(), experiment);
    });
    // The place must be given as a line of the file, right after its path.
    expectContains(message, path.string() + " (line ");
    expectContains(message, c.expected);
  }
}

TEST(LibraryHostileInput, DamagedGrzIsCorruptInputNamingTheFile)
{
  ScratchDir dir;
  const fs::path good = dir / "good.grz";
  // A valid result file with two proteins, whose bytes give the truncated case.
  GlimraFixtureOptions options;
  options.proteins = 2;
  createGlimraResults(good.string(), options);
  const std::string bytes = readFile(good);
  struct Case
  {
    std::string name;
    std::string content;
    std::string expected;
  };
  for (const Case& c : {Case{"not SQLite", "hello\n", "damaged or not an SQLite database"},
                        Case{"truncated", bytes.substr(0, bytes.size() / 3), "damaged or not an SQLite database"},
                        Case{"foreign database", "", "not a GRZ result file"}})
  {
    SCOPED_TRACE(c.name);
    const fs::path path = dir / "results.grz";
    // Removes the previous case's file, so the foreign database is created fresh rather than added
    // to an old file.
    fs::remove(path);
    // Empty content selects a valid SQLite database holding only table X. The refusal must then
    // come from the result-file check, not from SQLite itself.
    if (c.content.empty()) SqliteDatabase(path.string(), SqliteDatabase::Mode::CREATE).execute("CREATE TABLE X(A INT)");
    else writeFile(path, c.content);
    // Both the opening and the first read sit inside the checked call, so the error may come from
    // either.
    const std::string message = parseErrorOf([&] {
      GRZFile grz(path.string(), false);
      (void)grz.readRunBasenames();
    });
    expectContains(message, path.string());
    expectContains(message, c.expected);
  }
}

// A long list with two faults of different kinds far apart: the first in the file is the one
// reported, and the list and the message are the same at any thread count.
TEST(LibraryHostileInput, TransitionTsvFirstFaultAtAnyThreadCount)
{
  ScratchDir dir;
  const std::size_t rows = 40000; // more than one chunk of lines
  // Row r of the list, on line r + 2, with the retention time and precursor m/z shift given.
  const auto rowOf = [](std::size_t r, const std::string& rt = "12.5", double shift = 0.0) {
    // Four rows per group, so a group's rows share their precursor m/z unless a shift is given.
    // For r = 5 this gives group 1, precursor m/z text '400.010000', product m/z 400, fragment
    // number 4, group g1 and id t5.
    const std::size_t group = r / 4;
    return std::to_string(400.0 + 0.01 * static_cast<double>(group) + shift) + "\t" +
           std::to_string(300 + r % 4 * 100) + "\t100\t" + rt + "\tPEPTIDEK\t2\t" + std::to_string(3 + r % 4) +
           "\tg" + std::to_string(group) + "\tt" + std::to_string(r);
  };
  // Builds the full list, putting each replacement in place of the row on its line number, so the
  // row it displaces is absent from the list.
  const auto listWith = [&](const std::map<std::size_t, std::string>& replaced) {
    std::string text = kHeader;
    for (std::size_t r = 0; r < rows; ++r)
    {
      const auto it = replaced.find(r + 2); // by line number
      text += (it == replaced.end() ? rowOf(r) : it->second) + "\n";
    }
    return text;
  };
  // Product m/z 'abc' with its own group gx and id tx, so only the number is at fault.
  const std::string bad_number = "500.25\tabc\t100\t12.5\tPEPTIDEK\t2\t5\tgx\ttx";
  const std::string duplicate = "400.0\t300\t100\t12.5\tPEPTIDEK\t2\t3\tg0\tt0";
  struct Case
  {
    const char* name;
    std::map<std::size_t, std::string> replaced;
    std::string message; // empty: the list reads
  };
  const std::vector<Case> cases = {
    {"good", {}, ""},
    {"duplicate early, bad number in a later chunk", {{100, duplicate}, {35000, bad_number}},
     "(line 100, column TransitionId): transition identifier 't0' occurs more than once (first on line 2)"},
    {"bad number early, duplicate later", {{100, bad_number}, {35000, duplicate}},
     "(line 100, column ProductMz): not a number: 'abc'"},
    {"duplicate before a bad number of its chunk", {{40, duplicate}, {50, bad_number}},
     "(line 40, column TransitionId)"},
    {"bad time in a group's later row, bad number after it", {{30001, rowOf(29999, "x")}, {30002, bad_number}},
     "(line 30001, column NormalizedRetentionTime): not a number: 'x'"},
    {"group that disagrees before a short row", {{20003, rowOf(20001, "12.5", 1.0)}, {20004, "500.25\t600"}},
     "(line 20003): transition group 'g5000' has rows with different precursor m/z"},
    {"short row before a duplicate", {{25000, "500.25\t600"}, {25001, duplicate}}, "(line 25000): the row has 2 fields"},
    {"bad time in a group's first row, blank lines before", {{17000, ""}, {17001, "  "}, {17002, rowOf(17000, "1e99")}},
     "(line 17002, column NormalizedRetentionTime)"},
  };
  // The thread budget is global, so it is saved here and restored after each case.
  const int before_limit = static_cast<int>(ThreadBudget::threads());
  for (const auto& c : cases)
  {
    const fs::path path = dir / (std::string(c.name) + ".tsv");
    writeFile(path, listWith(c.replaced));
    std::vector<std::string> outcomes;
    // Holds the one-thread read, which the four-thread read must equal.
    Glimra::LightTargetedExperiment serial;
    for (int threads : {1, 4})
    {
      ThreadBudget::set(static_cast<unsigned>(threads));
      if (c.message.empty())
      {
        Glimra::LightTargetedExperiment library;
        TransitionTSVFile().convertTSVToTargetedExperiment(path.string(), FileTypes::TSV, library);
        std::string names;
        // Transition names with their peptide references in library order, so both reads are
        // compared by order as well as content.
        for (const auto& t : library.transitions) names += t.transition_name + "/" + t.peptide_ref + ";";
        // One thread runs first in the list, so serial is set before the four-thread read is
        // compared with it.
        if (threads == 1) serial = library;
        else EXPECT_TRUE(library == serial) << "the list read on " << threads << " threads differs";
        EXPECT_EQ(library.transitions.size(), rows);
        // Four rows per group: 40000 transitions in 10000 compounds.
        EXPECT_EQ(library.compounds.size(), rows / 4);
        outcomes.push_back(names);
      }
      else
      {
        outcomes.push_back(parseErrorOf([&] { readTsv(path); }));
        expectContains(outcomes.back(), c.message);
      }
    }
    ThreadBudget::set(static_cast<unsigned>(before_limit));
    // Both thread counts must give the same text, whether it holds the names or the error message.
    EXPECT_EQ(outcomes[0], outcomes[1]) << c.name;
  }
}

// Line ends as a line-by-line reading sees them, in a list read in large blocks: CR LF, no line
// end after the last row, a line longer than a block; a fault after the long line keeps its number.
TEST(LibraryHostileInput, TransitionTsvLinesAcrossReadBlocks)
{
  ScratchDir dir;
  const std::size_t rows = 30000; // more than one block
  const std::size_t long_line = 20000; // its row carries a note longer than a block
  // Builds a list with the given line end, or none after the last row when last_end is false. Its
  // Note column holds note_bytes bytes on line long_line. If bad_row_line is set, that row
  // replaces line long_line + 1.
  const auto listWith = [&](const std::string& line_end, bool last_end, std::size_t note_bytes,
                            const std::string& bad_row_line) {
    std::string text = "PrecursorMz\tProductMz\tLibraryIntensity\tNormalizedRetentionTime\tPeptideSequence\t"
                       "PrecursorCharge\tNote\tTransitionGroupId\tTransitionId" + line_end;
    for (std::size_t r = 0; r < rows; ++r)
    {
      const std::size_t group = r / 4;
      // Row r sits on line r + 2, so the long note goes to row 19998.
      const std::string note = r + 2 == long_line ? std::string(note_bytes, 'n') : "-";
      std::string row = std::to_string(400.0 + 0.01 * static_cast<double>(group)) + "\t" +
                        std::to_string(300 + r % 4 * 100) + "\t100\t12.5\tPEPTIDEK\t2\t" + note + "\tg" +
                        std::to_string(group) + "\tt" + std::to_string(r);
      if (r + 2 == long_line + 1 && !bad_row_line.empty()) row = bad_row_line;
      // Every row but the last ends with line_end; the last row does so only when last_end is set.
      text += row + (r + 1 < rows || last_end ? line_end : "");
    }
    return text;
  };
  const int before_limit = static_cast<int>(ThreadBudget::threads());
  Glimra::LightTargetedExperiment plain;
  // The reference list has LF line ends, a final line end and a one-byte note.
  writeFile(dir / "plain.tsv", listWith("\n", true, 1, ""));
  TransitionTSVFile().convertTSVToTargetedExperiment((dir / "plain.tsv").string(), FileTypes::TSV, plain);
  ASSERT_EQ(plain.transitions.size(), rows);
  struct Case
  {
    const char* name;
    std::string text;
    std::string message; // empty: the list reads as the plain one
  };
  const std::vector<Case> cases = {
    {"CR LF", listWith("\r\n", true, 1, ""), ""},
    {"no line end after the last row", listWith("\n", false, 1, ""), ""},
    {"CR LF, none after the last row", listWith("\r\n", false, 1, ""), ""},
    {"a line longer than a block", listWith("\n", true, 3 << 20, ""), ""},
    {"a fault after a line longer than a block", listWith("\r\n", true, 3 << 20, "500.25\tabc\t100\t12.5\tPEPTIDEK\t2\t-\tgx\ttx"),
     "(line " + std::to_string(long_line + 1) + ", column ProductMz): not a number: 'abc'"},
  };
  for (const auto& c : cases)
  {
    const fs::path path = dir / (std::string(c.name) + ".tsv");
    writeFile(path, c.text);
    for (int threads : {1, 4})
    {
      // Each file is read at one and at four threads; the budget is restored after both reads.
      ThreadBudget::set(static_cast<unsigned>(threads));
      if (c.message.empty())
      {
        Glimra::LightTargetedExperiment library;
        TransitionTSVFile().convertTSVToTargetedExperiment(path.string(), FileTypes::TSV, library);
        EXPECT_TRUE(library == plain) << c.name << ", " << threads << " threads";
      }
      else
      {
        expectContains(parseErrorOf([&] { readTsv(path); }), c.message);
      }
    }
    ThreadBudget::set(static_cast<unsigned>(before_limit));
  }
}

// Compounds built beside the parse: proteins listed by first use and a modified sequence that
// does not match its sequence, refused at its line, at any thread count.
TEST(LibraryHostileInput, TransitionTsvCompoundsAtAnyThreadCount)
{
  ScratchDir dir;
  const std::size_t rows = 40000;
  const auto listWith = [&](std::size_t bad_line) {
    std::string text = "PrecursorMz\tProductMz\tLibraryIntensity\tNormalizedRetentionTime\tPeptideSequence\t"
                       "ModifiedPeptideSequence\tPrecursorCharge\tProteinId\tTransitionGroupId\tTransitionId\n";
    for (std::size_t r = 0; r < rows; ++r)
    {
      const std::size_t group = r / 3;
      const std::string modified = r + 2 == bad_line ? "PEPTIDEKK" : "PEPT(UniMod:21)IDEK";
      text += std::to_string(400.0 + 0.01 * static_cast<double>(group)) + "\t" + std::to_string(300 + r % 3 * 100) +
              "\t100\t12.5\tPEPTIDEK\t" + modified + "\t2\tP" + std::to_string(group % 7) + ";P" +
              std::to_string(group % 5) + "\tg" + std::to_string(group) + "\tt" + std::to_string(r) + "\n";
    }
    return text;
  };
  const int before_limit = static_cast<int>(ThreadBudget::threads());
  for (const std::size_t bad_line : {std::size_t{0}, std::size_t{30002}})
  {
    const fs::path path = dir / ("list_" + std::to_string(bad_line) + ".tsv");
    writeFile(path, listWith(bad_line));
    std::vector<std::string> outcomes;
    Glimra::LightTargetedExperiment serial;
    for (int threads : {1, 4})
    {
      ThreadBudget::set(static_cast<unsigned>(threads));
      if (bad_line == 0)
      {
        Glimra::LightTargetedExperiment library;
        TransitionTSVFile().convertTSVToTargetedExperiment(path.string(), FileTypes::TSV, library);
        // Exactly seven proteins, at either thread count.
        EXPECT_EQ(library.proteins.size(), 7u);
        if (threads == 1) serial = library;
        else EXPECT_TRUE(library == serial) << "the list read on " << threads << " threads differs";
      }
      else
      {
        outcomes.push_back(parseErrorOf([&] { readTsv(path); }));
        expectContains(outcomes.back(), "(line 30002, column ModifiedPeptideSequence): modified sequence 'PEPTIDEKK'");
      }
    }
    ThreadBudget::set(static_cast<unsigned>(before_limit));
    // Only the faulty list collects messages; the good one is compared through serial instead.
    if (!outcomes.empty()) EXPECT_EQ(outcomes[0], outcomes[1]);
  }
}

// Hostile documents for every XML reader, the parameter files and compressed arrays: each ends
// with a clear exception naming the file, quickly and without a memory blow-up or a crash.
#include <zelvor/base/Exception.h>
#include <zelvor/base/Param.h>
#include <zelvor/base/ZlibCodec.h>
#include <zelvor/format/Base64.h>
#include <zelvor/format/consensusxml/ConsensusXMLFile.h>
#include <zelvor/format/featurexml/FeatureXMLFile.h>
#include <zelvor/format/grzpq/GRZParquetTables.h>
#include <zelvor/format/idxml/IdXMLFile.h>
#include <zelvor/format/mzidentml/MzIdentMLFile.h>
#include <zelvor/format/mzml/MzMLFile.h>
#include <zelvor/format/mzxml/MzXMLFile.h>
#include <zelvor/format/param/ParamJSONFile.h>
#include <zelvor/format/param/ParamXMLFile.h>
#include <zelvor/format/sqlite/SqliteDatabase.h>
#include <zelvor/format/trafoxml/TransformationXMLFile.h>
#include <zelvor/kernel/ConsensusMap.h>
#include <zelvor/kernel/FeatureMap.h>
#include <zelvor/kernel/MSExperiment.h>
#include <zelvor/kernel/TransformationDescription.h>

#include <TestSupport.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>

using namespace Zelvor;
using namespace ZelvorTest;

namespace
{
  // One large internal entity referenced many times: a small file that expands quadratically.
  std::string quadraticEntity(const std::string& root)
  {
    // A 50,000-byte entity referenced 20,000 times gives a file of about 150 KB that would expand
    // to 1,000,000,000 bytes.
    std::string xml = "<?xml version=\"1.0\"?>\n<!DOCTYPE " + root + " [<!ENTITY big \"" + std::string(50000, 'A') + "\">]>\n<" +
                      root + ">";
    for (int i = 0; i < 20000; ++i) xml += "&big;";
    return xml + "</" + root + ">\n";
  }

  // name is also the file extension that picks a reader for the files in the regressions folder.
  // root is the document element used in the entity test.
  struct Reader
  {
    std::string name;
    std::string root;
    // Loads the file into a local object that is then thrown away; only whether and how loading
    // fails matters.
    std::function<void(const std::string&)> load;
  };

  // Built fresh on each call, so a caller may add entries to its own copy.
  std::vector<Reader> readers()
  {
    return {
      {"mzML", "mzML", [](const std::string& f) { MSExperiment e; MzMLFile().load(f, e); }},
      {"mzXML", "mzXML", [](const std::string& f) { MSExperiment e; MzXMLFile().load(f, e); }},
      {"idXML", "IdXML", [](const std::string& f) { std::vector<ProteinIdentification> p; PeptideIdentificationList i; IdXMLFile().load(f, p, i); }},
      {"mzIdentML", "MzIdentML", [](const std::string& f) { std::vector<ProteinIdentification> p; PeptideIdentificationList i; MzIdentMLFile().load(f, p, i); }},
      {"featureXML", "featureMap", [](const std::string& f) { FeatureMap m; FeatureXMLFile().load(f, m); }},
      {"consensusXML", "consensusXML", [](const std::string& f) { ConsensusMap m; ConsensusXMLFile().load(f, m); }},
      {"trafoXML", "TrafoXML", [](const std::string& f) { TransformationDescription t; TransformationXMLFile().load(f, t); }},
      {"INI", "PARAMETERS", [](const std::string& f) { Param p; ParamXMLFile().load(f, p); }},
    };
  }
} // namespace

TEST(HostileInput, EntityDeclarationsAreRefusedByEveryXMLReader)
{
  ScratchDir dir;
  for (const auto& reader : readers())
  {
    SCOPED_TRACE(reader.name);
    // Each reader gets its own file, named after the reader, as in attack.mzML.
    const fs::path file = dir / ("attack." + reader.name);
    writeFile(file, quadraticEntity(reader.root));
    // The time bound catches a reader that expands the entity before refusing the document.
    const auto start = std::chrono::steady_clock::now();
    try
    {
      reader.load(file.string());
      // ADD_FAILURE is used instead of FAIL so that the remaining readers are still tried.
      ADD_FAILURE() << "the document was accepted";
    }
    catch (const Exception::ParseError& e)
    {
      const std::string message = e.what();
      // The DOCTYPE sits on the second line of the generated file, after the XML declaration, so
      // the message must give both the path and that line.
      EXPECT_NE(message.find(file.string() + " (line 2"), std::string::npos) << message;
      EXPECT_NE(message.find("declares the entity 'big'; entity declarations are not accepted"), std::string::npos) << message;
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  }
}

// Inputs the fuzz targets found crashing (tests/core/format/regressions/, the reader chosen by
// the extension): each now reads or ends with a core exception.
TEST(HostileInput, FuzzFindingsNoLongerCrash)
{
  const fs::path folder = sourcePath("tests/core/format/regressions");
  std::size_t files = 0;
  // Every file in the folder must be matched to a reader by its extension.
  for (const auto& entry : fs::directory_iterator(folder))
  {
    // Drops the leading dot, so "case.mzML" gives "mzML". Matching below is exact, so letter case
    // counts.
    const std::string extension = entry.path().extension().string().substr(1);
    SCOPED_TRACE(entry.path().filename().string());
    auto all = readers();
    // A table file of a GRZPQ archive, imported as the archive reader does.
    all.push_back({"parquet", "", [](const std::string& f) {
                     // The table is imported into a fresh in-memory database, so the file is the
                     // only input.
                     SqliteDatabase db(":memory:", SqliteDatabase::Mode::CREATE);
                     GRZParquetTables::importTable(db, f, "TRANSITION");
                   }});
    const auto match = std::find_if(all.begin(), all.end(), [&](const Reader& r) { return r.name == extension; });
    ASSERT_NE(match, all.end()) << "no reader for ." << extension;
    // Any library exception counts as a pass. A crash, or an exception of another type leaving the
    // test, fails it.
    try
    {
      match->load(entry.path().string());
    }
    catch (const Exception::BaseException&)
    {
    }
    ++files;
  }
  // Keeps an empty or wrongly located folder from letting the test pass without reading anything.
  EXPECT_GT(files, 0u);
}

// A 64-bit integer array whose values do not fit the 32-bit integer arrays of the data model is
// refused, never wrapped.
TEST(HostileInput, IntegerArrayBeyond32BitIsRefused)
{
  MSExperiment experiment;
  try
  {
    // Only a ParseError passes; FAIL is reached if the file loads.
    MzMLFile().load(sourcePath("tests/core/format/regressions/integer-array-beyond-32-bit.mzML").string(), experiment);
    FAIL() << "loaded";
  }
  catch (const Exception::ParseError& e)
  {
    // The message must say why the values were refused, not just that parsing failed.
    EXPECT_NE(std::string(e.getMessage()).find("outside the 32-bit range"), std::string::npos) << e.getMessage();
  }
}

// A table whose dictionary page declares about a billion values in 3,936 bytes is refused before
// Arrow asks for 9 GB to hold them.
TEST(HostileInput, DictionaryDeclaringMoreValuesThanItsPageHoldsIsRefused)
{
  const std::string file = sourcePath("tests/core/format/regressions/dictionary-declaring-a-billion-values.parquet").string();
  try
  {
    // The database exists only in memory and only as the target of the import.
    SqliteDatabase db(":memory:", SqliteDatabase::Mode::CREATE);
    GRZParquetTables::importTable(db, file, "TRANSITION");
    FAIL() << "imported";
  }
  catch (const Exception::ParseError& e)
  {
    const std::string message = e.what();
    EXPECT_NE(message.find(file), std::string::npos) << message;
    // The message must name the file, the column, the row group and the page's byte count.
    EXPECT_NE(message.find("column 'ID', row group 0: the dictionary page declares"), std::string::npos) << message;
    EXPECT_NE(message.find(" values in 3936 bytes"), std::string::npos) << message;
  }
}

TEST(HostileInput, ParameterFilesEmptyOrNestedTooDeep)
{
  ScratchDir dir;
  // Empty input is reported as FileEmpty in both formats, not as a parse error.
  writeFile(dir / "empty.ini", "");
  writeFile(dir / "empty.json", "");
  Param param;
  EXPECT_THROW(ParamXMLFile().load((dir / "empty.ini").string(), param), Exception::FileEmpty);
  EXPECT_THROW(ParamJSONFile::load((dir / "empty.json").string(), param), Exception::FileEmpty);

  // 10,000 levels of arrays and of objects: refused while parsing, no stack exhaustion.
  for (const auto& [open, close] : {std::pair<std::string, std::string>{"[", "]"}, {"{\"a\":", "}"}})
  {
    // For objects the text reads {"x":{"a":{"a":…1}…}, with 10,000 levels inside the outer object.
    std::string deep = "{\"x\":";
    for (int i = 0; i < 10000; ++i) deep += open;
    deep += "1";
    for (int i = 0; i < 10000; ++i) deep += close;
    deep += "}";
    // The JSON reader signals a refusal by returning false instead of throwing.
    EXPECT_FALSE(ParamJSONFile::loadFromString(deep, param, "deep.json"));
  }
  // Nesting a real parameter file uses stays accepted.
  EXPECT_TRUE(ParamJSONFile::loadFromString(R"({"a": {"b": {"c": {"d": [1, 2]}}}})", param, "ok.json"));

  // XML: sections deeper than 64 levels and keys longer than 4096 bytes are refused while
  // parsing (200,000 levels used to take minutes), and wide files are read without searching
  // the siblings of every new key.
  const auto nested = [](int levels, const std::string& name, int items = 1) {
    // Builds `levels` nested NODE elements, all named name, then `items` ITEM entries x0, x1 and
    // so on inside the innermost one.
    std::string xml = "<?xml version=\"1.0\"?>\n<PARAMETERS version=\"1.7.0\">\n";
    for (int i = 0; i < levels; ++i) xml += "<NODE name=\"" + name + "\" description=\"\">";
    // Distinct names give each item an entry of its own.
    for (int i = 0; i < items; ++i) xml += "<ITEM name=\"x" + std::to_string(i) + "\" value=\"1\" type=\"int\"/>\n";
    for (int i = 0; i < levels; ++i) xml += "</NODE>";
    return xml + "\n</PARAMETERS>\n";
  };
  struct Case
  {
    std::string name, xml, error; // error empty: accepted
    // The number of entries expected when the document is accepted.
    std::size_t entries = 1;
  };
  // A name with colons counts as one level per part, so 13 levels of the five-part "a:b:c:d:e"
  // make 65. The long key joins 20 parts of 300 bytes, over 6,000 bytes in all. The sibling case
  // stores 200,000 entries under 2 levels.
  const std::vector<Case> cases = {
    {"200,000 levels", nested(200000, "n"), "sections nested deeper than 64 levels"},
    {"65 levels", nested(65, "n"), "sections nested deeper than 64 levels"},
    {"64 levels", nested(64, "n"), ""},
    {"65 levels in fewer names", nested(13, "a:b:c:d:e"), "sections nested deeper than 64 levels"},
    {"long key", nested(20, std::string(300, 'k')), "a section key longer than 4096 bytes"},
    {"empty name part", nested(2, "a::b"), "has a name with an empty part"},
    {"200,000 sibling entries", nested(2, "n", 200000), "", 200000},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    Param loaded;
    try
    {
      // Unlike the JSON reader, this one throws on refusal, and its messages report "deep.ini",
      // the name given here.
      ParamXMLFile().loadFromString(c.xml, loaded, "deep.ini");
      EXPECT_TRUE(c.error.empty()) << "accepted";
      // size counts leaf entries, which is one ITEM in most cases.
      EXPECT_EQ(loaded.size(), c.entries);
    }
    catch (const Exception::ParseError& e)
    {
      EXPECT_NE(std::string(e.what()).find("deep.ini"), std::string::npos) << e.what();
      // A refusal of a case meant to be accepted fails here, with its message.
      EXPECT_FALSE(c.error.empty()) << e.what();
      if (!c.error.empty())
      {
        EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
      }
    }
  }
}

// A compressed binary array inflates no further than its declared length needs: a small stream
// of 64 MiB of zeros declared as 10 values is refused as corrupt, not inflated first.
TEST(HostileInput, CompressedArrayBeyondItsDeclaredLengthIsRefused)
{
  // Builds a zlib-compressed float64 array holding `inflated` zero bytes; accession tells which
  // array it is.
  const auto array = [](const std::string& accession, std::size_t inflated) {
    std::string compressed, text;
    ZlibCodec::compress(std::string(inflated, '\0'), compressed);
    Base64::encode(compressed.data(), compressed.size(), text);
    return "<binaryDataArray encodedLength=\"" + std::to_string(text.size()) +
           "\"><cvParam cvRef=\"MS\" accession=\"MS:1000523\" name=\"64-bit float\"/><cvParam cvRef=\"MS\" "
           "accession=\"MS:1000574\" name=\"zlib compression\"/><cvParam cvRef=\"MS\" accession=\"" +
           accession + "\" name=\"array\"/><binary>" + text + "</binary></binaryDataArray>";
  };
  // The spectrum declares 10 values. The first array carries the given amount of data, and the
  // second exactly 80 bytes, which is 10 doubles.
  const auto document = [&](std::size_t inflated) {
    return "<?xml version=\"1.0\"?>\n<mzML xmlns=\"http://psi.hupo.org/ms/mzml\" version=\"1.1.0\"><run id=\"r\">"
           "<spectrumList count=\"1\"><spectrum index=\"0\" id=\"scan=1\" defaultArrayLength=\"10\">"
           "<binaryDataArrayList count=\"2\">" +
           array("MS:1000514", inflated) + array("MS:1000515", 80) +
           "</binaryDataArrayList></spectrum></spectrumList></run></mzML>\n";
  };
  ScratchDir dir;
  // 64 << 20 is 67,108,864 bytes of zeros, which compress to a small stream.
  writeFile(dir / "bomb.mzML", document(64 << 20));
  writeFile(dir / "fits.mzML", document(80));
  MSExperiment experiment;
  // The matching document loads, which shows that the refusal below comes from the length and not
  // from the layout.
  MzMLFile().load((dir / "fits.mzML").string(), experiment);
  ASSERT_EQ(experiment.size(), 1u);
  EXPECT_EQ(experiment[0].size(), 10u);
  try
  {
    MzMLFile().load((dir / "bomb.mzML").string(), experiment);
    FAIL() << "loaded";
  }
  catch (const Exception::ParseError& e)
  {
    // The allowance is 96 bytes for 10 declared doubles, 16 above their 80 bytes; 1,000 doubles
    // below get 8,016 the same way.
    EXPECT_NE(std::string(e.what()).find("(declared length 10): zlib data inflating to more than the 96 bytes allowed"),
              std::string::npos)
      << e.what();
  }
}

// Declared lengths no array may have are refused as soon as the element starts, and a length that
// more compressed bytes would be needed for is refused before anything is inflated: a few KB of
// zlib data never make the reader allocate gigabytes.
TEST(HostileInput, DeclaredArrayLengthsAreCheckedBeforeInflating)
{
  std::string zeros, zeros_text;
  ZlibCodec::compress(std::string(8 << 20, '\0'), zeros); // 1 Mi doubles in about 8 KB
  Base64::encode(zeros.data(), zeros.size(), zeros_text);
  // An empty array_length leaves out the per-array attribute, so only defaultArrayLength applies.
  const auto document = [&](const std::string& default_length, const std::string& array_length) {
    const std::string array_attribute = array_length.empty() ? "" : " arrayLength=\"" + array_length + "\"";
    const auto array = [&](const std::string& accession) {
      return "<binaryDataArray encodedLength=\"" + std::to_string(zeros_text.size()) + "\"" + array_attribute +
             "><cvParam cvRef=\"MS\" accession=\"MS:1000523\" name=\"64-bit float\"/><cvParam cvRef=\"MS\" "
             "accession=\"MS:1000574\" name=\"zlib compression\"/><cvParam cvRef=\"MS\" accession=\"" +
             accession + "\" name=\"array\"/><binary>" + zeros_text + "</binary></binaryDataArray>";
    };
    return "<?xml version=\"1.0\"?>\n<mzML xmlns=\"http://psi.hupo.org/ms/mzml\" version=\"1.1.0\"><run id=\"r\">"
           "<spectrumList count=\"1\"><spectrum index=\"0\" id=\"scan=1\" defaultArrayLength=\"" +
           default_length + "\"><binaryDataArrayList count=\"2\">" + array("MS:1000514") + array("MS:1000515") +
           "</binaryDataArrayList></spectrum></spectrumList></run></mzML>\n";
  };
  struct Case
  {
    std::string name, default_length, array_length, error; // error empty: read
  };
  // 33,554,432 is 2^25.
  const std::string no_length = "is no length an array may have (0 to 33554432)";
  // 1,048,576 doubles need 8,388,608 bytes, exactly what the zeros inflate to. 33,554,432 doubles
  // need 268,435,456 bytes, and that case is refused before inflating. 1,000 doubles give an
  // allowance of 8,016 bytes, which the data exceeds while inflating. The 64-bit extremes check
  // that the number is not wrapped.
  const std::vector<Case> cases = {
    {"fits", "1048576", "", ""},
    {"fits, per array", "0", "1048576", ""},
    {"negative", "-1", "", "defaultArrayLength '-1' " + no_length},
    {"largest 64-bit", "9223372036854775807", "", "defaultArrayLength '9223372036854775807' " + no_length},
    {"beyond 64 bits", "18446744073709551616", "", "defaultArrayLength '18446744073709551616' " + no_length},
    {"6 GiB of doubles", "805306368", "", "defaultArrayLength '805306368' " + no_length},
    {"not a number", "many", "", "defaultArrayLength 'many' " + no_length},
    {"negative per array", "1048576", "-5", "arrayLength '-5' " + no_length},
    {"more than the zlib bytes hold", "33554432", "",
     "(declared length 33554432): declared length 33554432 needs at least 268435456 bytes, more than"},
    {"less than the data", "1000", "", "(declared length 1000): zlib data inflating to more than the 8016 bytes allowed"},
  };
  ScratchDir dir;
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    // One path is rewritten for each case.
    const std::string file = (dir / "array.mzML").string();
    writeFile(file, document(c.default_length, c.array_length));
    MSExperiment experiment;
    try
    {
      MzMLFile().load(file, experiment);
      EXPECT_TRUE(c.error.empty()) << "read";
      ASSERT_EQ(experiment.size(), 1u);
      // Accepted cases hold every value the zeros inflate to.
      EXPECT_EQ(experiment[0].size(), 1048576u);
    }
    catch (const Exception::ParseError& e)
    {
      EXPECT_FALSE(c.error.empty()) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
  }
}

// mzXML's peaksCount bounds the inflation of its peaks the same way.
TEST(HostileInput, DeclaredPeakCountsOfMzXMLAreChecked)
{
  std::string zeros, zeros_text;
  ZlibCodec::compress(std::string(8 << 20, '\0'), zeros);
  Base64::encode(zeros.data(), zeros.size(), zeros_text);
  const auto document = [&](const std::string& peaks_count) {
    return "<?xml version=\"1.0\"?>\n<mzXML xmlns=\"http://sashimi.sourceforge.net/schema_revision/mzXML_3.2\"><msRun>"
           "<scan num=\"1\" msLevel=\"1\" peaksCount=\"" +
           peaks_count +
           "\"><peaks precision=\"64\" byteOrder=\"network\" pairOrder=\"m/z-int\" compressionType=\"zlib\">" +
           zeros_text + "</peaks></scan></msRun></mzXML>\n";
  };
  struct Case
  {
    std::string name, peaks_count, error;
  };
  // With 64-bit precision and m/z-intensity pairs, a peak takes 16 bytes. So 8,388,608 zero bytes
  // are 524,288 peaks, and 10 peaks allow 160 bytes.
  const std::vector<Case> cases = {
    {"fits", "524288", ""},
    {"negative", "-1", "peaksCount '-1' is no count of peaks a scan may hold"},
    {"6 GiB", "805306368", "peaksCount '805306368' is no count of peaks a scan may hold"},
    {"less than the data", "10", "zlib data inflating to more than the 160 bytes allowed"},
  };
  ScratchDir dir;
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    const std::string file = (dir / "peaks.mzXML").string();
    writeFile(file, document(c.peaks_count));
    MSExperiment experiment;
    try
    {
      // A refusal must be a ParseError carrying the expected text; any other outcome fails the
      // case.
      MzXMLFile().load(file, experiment);
      EXPECT_TRUE(c.error.empty()) << "read";
      ASSERT_EQ(experiment.size(), 1u);
      EXPECT_EQ(experiment[0].size(), 524288u);
    }
    catch (const Exception::ParseError& e)
    {
      EXPECT_FALSE(c.error.empty()) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
  }
}

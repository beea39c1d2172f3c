#include <zelvor/base/Exception.h>
#include <zelvor/format/handlers/FileHandler.h>
#include <zelvor/base/FileNameUtils.h>
#include <zelvor/base/FileTypes.h>
#include <zelvor/base/SHA1.h>

#include "TestSupport.h"

#include <cctype>
#include <map>
#include <set>

using namespace Zelvor;
using ZelvorTest::ScratchDir;

namespace
{
  std::string lower(std::string text)
  {
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  }

  void writeGzip(const std::filesystem::path& path, const std::string& content)
  {
    const auto result = ZelvorTest::run({ZelvorTest::python().string(), "-c",
                                         "import gzip, sys\n"
                                         "with gzip.open(sys.argv[1], 'wb') as f: f.write(sys.argv[2].encode())",
                                         path.string(), content});
    ASSERT_EQ(result.exit_code, 0) << result.err;
  }
} // namespace

TEST(FileTypes, NumbersThatCrossProgramsAreFixed)
{
  const std::pair<FileTypes::Type, int> fixed[] = {
    {FileTypes::UNKNOWN, 0},  {FileTypes::MZXML, 4},   {FileTypes::IDXML, 6},     {FileTypes::CONSENSUSXML, 7},
    {FileTypes::MGF, 8},      {FileTypes::TRAFOXML, 11}, {FileTypes::MZML, 12},    {FileTypes::MZID, 17},
    {FileTypes::TRAML, 20},   {FileTypes::TSV, 26},    {FileTypes::FASTA, 31},    {FileTypes::MRM, 41},
    {FileTypes::SQMASS, 42},  {FileTypes::PQP, 43},    {FileTypes::XIC, 44},      {FileTypes::XIM, 45},
    {FileTypes::GRZPQ, 47},   {FileTypes::JSON, 57},   {FileTypes::RAW, 58},      {FileTypes::ANY_COMPRESSION, 63},
    {FileTypes::IDPARQUET, 66}, {FileTypes::BRUKER_D, 69},
  };
  for (const auto& [type, number] : fixed) EXPECT_EQ(static_cast<int>(type), number) << FileTypes::typeToName(type);
}

TEST(FileTypes, NamesAndExtensionsAreConsistent)
{
  std::set<std::string> names_seen;
  std::map<std::string, FileTypes::Type> extension_owner;
  for (FileTypes::Type type : FileTypes::allTypes())
  {
    const std::string name = FileTypes::typeToName(type);
    EXPECT_TRUE(names_seen.insert(lower(name)).second) << "duplicate name " << name;
    EXPECT_EQ(FileTypes::nameToType(name), type) << name;
    EXPECT_EQ(FileTypes::nameToType(lower(name)), type) << name;
    for (const auto& extension : FileTypes::typeToExtensions(type))
    {
      const auto [it, inserted] = extension_owner.emplace(lower(extension), type);
      EXPECT_TRUE(inserted) << "extension " << extension << " claimed by two types";
      EXPECT_EQ(FileTypes::nameToType(extension), type) << extension;
    }
  }
  // Every format name that a tool registers must be known, by name and as ".name".
  for (const char* format : {"mzML", "mzXML", "sqMass", "d", "raw", "traML", "tsv", "pqp", "grz", "grzpq", "fasta",
                             "trafoXML", "idXML", "mzId", "idparquet", "xipm", "xim", "xic", "txt", "xml", "parquet",
                             "mzTab", "consensusXML", "featureXML", "mzQC", "json", "peff", "obo", "ini", "csv",
                             "mgf", "pepXML", "mrm"})
  {
    EXPECT_NE(FileTypes::nameToType(format), FileTypes::UNKNOWN) << format;
    EXPECT_EQ(FileHandler::getTypeByFileName(std::string(".") + format), FileTypes::nameToType(format)) << format;
  }
  EXPECT_EQ(FileTypes::nameToType(""), FileTypes::UNKNOWN);
  EXPECT_EQ(FileTypes::nameToType("fid"), FileTypes::UNKNOWN);
  EXPECT_EQ(FileTypes::nameToType("MzIdentML"), FileTypes::MZID);
  EXPECT_EQ(FileTypes::typeToName(FileTypes::UNKNOWN), "unknown");
  EXPECT_EQ(FileTypes::typeToName(static_cast<FileTypes::Type>(25)), "unknown");
  EXPECT_TRUE(FileTypes::sameFormat("mzId", "MZID"));
  EXPECT_TRUE(FileTypes::sameFormat("mzIdentML", "mzid"));
  EXPECT_FALSE(FileTypes::sameFormat("tsv", "csv"));
  EXPECT_FALSE(FileTypes::sameFormat("fid", "fid"));
}

TEST(FileTypes, CompressionSupport)
{
  EXPECT_TRUE(FileTypes::supportsCompressedReading(FileTypes::MZML, FileTypes::GZ));
  EXPECT_TRUE(FileTypes::supportsCompressedReading(FileTypes::XML, FileTypes::GZ));
  EXPECT_TRUE(FileTypes::supportsCompressedReading(FileTypes::MZID, FileTypes::ANY_COMPRESSION));
  EXPECT_FALSE(FileTypes::supportsCompressedReading(FileTypes::MZML, FileTypes::BZ2));
  EXPECT_FALSE(FileTypes::supportsCompressedReading(FileTypes::PQP, FileTypes::GZ));
  // No writer compresses: every compressed output name must be refused.
  for (FileTypes::Type type : FileTypes::allTypes())
  {
    EXPECT_FALSE(FileTypes::supportsCompressedWriting(type, FileTypes::ANY_COMPRESSION)) << FileTypes::typeToName(type);
  }
  EXPECT_FALSE(FileTypes::supportsCompressedWriting(FileTypes::UNKNOWN, FileTypes::GZ));
  EXPECT_FALSE(FileTypes::supportsCompressedWriting(FileTypes::MZML, FileTypes::UNKNOWN));
}

TEST(FileHandler, TypeByFileName)
{
  const std::pair<std::string, FileTypes::Type> cases[] = {
    {"a/run.mzML", FileTypes::MZML},
    {"RUN.MZML", FileTypes::MZML},
    {"x.mzML.gz", FileTypes::MZML},
    {"uniprot.xml.gz", FileTypes::XML},
    {"search.pep.xml", FileTypes::PEPXML},
    {"plain.xml", FileTypes::XML},
    {"data/run.d/", FileTypes::BRUKER_D},
    {"run.d.zip", FileTypes::BRUKER_D},
    {"lib.grzpq", FileTypes::GRZPQ},
    {"ids.idparquet", FileTypes::IDPARQUET},
    {"t.parquet", FileTypes::PARQUET},
    {"db.fa", FileTypes::FASTA},
    {"a.mzid", FileTypes::MZID},
    {"a.mzIdentML", FileTypes::MZID},
    {"x.gz", FileTypes::GZ},
    {"x.unknownext", FileTypes::UNKNOWN},
    {"noextension", FileTypes::UNKNOWN},
    {"mzML", FileTypes::UNKNOWN},
    {"", FileTypes::UNKNOWN},
  };
  for (const auto& [name, type] : cases)
  {
    EXPECT_EQ(FileHandler::getTypeByFileName(name), type) << name;
  }
  EXPECT_TRUE(FileHandler::hasValidExtension("a.TraML", FileTypes::TRAML));
  EXPECT_FALSE(FileHandler::hasValidExtension("a.tsv", FileTypes::TRAML));
  EXPECT_EQ(FileHandler::stripExtension("dir/run.mzML.gz"), "dir/run");
  EXPECT_EQ(FileHandler::stripExtension("run.d"), "run");
  EXPECT_EQ(FileHandler::swapExtension("out/run.mzML", FileTypes::FEATUREXML), "out/run.featureXML");

  EXPECT_EQ(FileNameUtils::compressionType("a.mzML.GZ"), FileTypes::GZ);
  EXPECT_EQ(FileNameUtils::compressionType("a.tsv.bz2"), FileTypes::BZ2);
  EXPECT_EQ(FileNameUtils::compressionType("a.mzML"), FileTypes::UNKNOWN);
  EXPECT_EQ(FileNameUtils::getTypeByFileName("a.tsv.xz"), FileTypes::TSV);
  EXPECT_EQ(FileNameUtils::getTypeByFileName("a.gz"), FileTypes::UNKNOWN);
}

TEST(FileHandler, TypeByContentBeatsName)
{
  ScratchDir dir;
  struct Case
  {
    std::string name;
    std::string content;
    FileTypes::Type expected;
  };
  const std::string prolog = "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!-- comment <mzXML> -->\n"
                             "<!DOCTYPE x [ <!ENTITY e \"v\"> ]>\n<?pi stuff?>\n";
  const Case cases[] = {
    {"run.xml", "<?xml version=\"1.0\"?><mzML xmlns=\"http://psi.hupo.org/ms/mzml\">", FileTypes::MZML},
    {"run.txt", prolog + "<indexedmzML>", FileTypes::MZML},
    {"a.xml", "<mzXML>", FileTypes::MZXML},
    {"a.xml", "<IdXML version=\"1.5\">", FileTypes::IDXML},
    {"a.xml", "<featureMap>", FileTypes::FEATUREXML},
    {"a.xml", "<consensusXML>", FileTypes::CONSENSUSXML},
    {"a.xml", "<TrafoXML>", FileTypes::TRAFOXML},
    {"a.xml", "<TraML>", FileTypes::TRAML},
    {"a.xml", "<MzIdentML>", FileTypes::MZID},
    {"a.txt", "<PARAMETERS version=\"1.7\">", FileTypes::INI},
    {"a.xml", "<msms_pipeline_analysis>", FileTypes::PEPXML},
    {"a.mzML", "<uniprot xmlns=\"http://uniprot.org/uniprot\">", FileTypes::XML},
    {"a.traML", "<other>", FileTypes::TRAML},
    {"a.unknownext", "<other>", FileTypes::XML},
    {"db.txt", "\n>sp|P1|X\nPEPTIDE\n", FileTypes::FASTA},
    {"db.fasta", "# PEFF 1.0\n>nxp:NX_1\n", FileTypes::PEFF},
    {"o.txt", "format-version: 1.2\n", FileTypes::OBO},
    {"t.txt", "MTD\tmzTab-version\t1.0.0\n", FileTypes::MZTAB},
    {"s.txt", "MASS=Monoisotopic\nBEGIN IONS\nEND IONS\n", FileTypes::MGF},
    {"q.json", "{ \"mzQC\": {} }", FileTypes::MZQC},
    {"tool.cwl", "{ \"class\": \"CommandLineTool\" }", FileTypes::CWL},
    {"a.unknownext", "{ \"x\": 1 }", FileTypes::JSON},
    {"table.tsv", "a\tb\n1\t2\n", FileTypes::TSV},
    {"table.unknownext", "a\tb\n1\t2\n", FileTypes::UNKNOWN},
    {"p.xic", std::string("PAR1\0\0\0\0PAR1", 12), FileTypes::XIC},
    {"p.bin", std::string("PAR1\0\0\0\0PAR1", 12), FileTypes::PARQUET},
    {"r.bin", std::string("\x01\xA1" "F\0i\0n\0n\0i\0g\0a\0n\0", 18), FileTypes::RAW},
    {"empty.mzML", "", FileTypes::MZML},
  };
  for (const Case& c : cases)
  {
    const auto path = dir / c.name;
    ZelvorTest::writeFile(path, c.content);
    EXPECT_EQ(FileHandler::getType(path.string()), c.expected) << c.name << ": " << c.content.substr(0, 40);
  }
  EXPECT_EQ(FileHandler::getTypeByContent((dir / "table.tsv").string()), FileTypes::UNKNOWN);
  EXPECT_EQ(FileHandler::getTypeByContent((dir / "run.xml").string()), FileTypes::MZML);
  EXPECT_EQ(FileHandler::getType((dir / "missing.traML").string()), FileTypes::TRAML);

  // gzip: the content inside decides, then the name under the suffix.
  writeGzip(dir / "hidden.gz", "<?xml version=\"1.0\"?>\n<MzIdentML>");
  writeGzip(dir / "table.tsv.gz", "a\tb\n");
  writeGzip(dir / "blob.gz", "binary?");
  EXPECT_EQ(FileHandler::getType((dir / "hidden.gz").string()), FileTypes::MZID);
  EXPECT_EQ(FileHandler::getType((dir / "table.tsv.gz").string()), FileTypes::TSV);
  EXPECT_EQ(FileHandler::getType((dir / "blob.gz").string()), FileTypes::GZ);

  // Folders: Bruker content, or a directory format by name.
  std::filesystem::create_directories(dir / "acquisition");
  ZelvorTest::writeFile(dir / "acquisition" / "analysis.tdf", "x");
  std::filesystem::create_directories(dir / "result.grzpq");
  std::filesystem::create_directories(dir / "empty.d");
  EXPECT_EQ(FileHandler::getType((dir / "acquisition").string()), FileTypes::BRUKER_D);
  EXPECT_EQ(FileHandler::getType((dir / "result.grzpq").string()), FileTypes::GRZPQ);
  EXPECT_EQ(FileHandler::getType((dir / "empty.d").string()), FileTypes::BRUKER_D);
}

TEST(FileHandler, SQLiteFlavoursByTables)
{
  ScratchDir dir;
  const std::string script =
    "import sqlite3, sys\n"
    "schemas = {'sq.db': ['RUN', 'SPECTRUM', 'CHROMATOGRAM', 'DATA'],\n"
    "           'lib.db': ['PROTEIN', 'PEPTIDE', 'PRECURSOR', 'TRANSITION', 'VERSION'],\n"
    "           'res.db': ['RUN', 'FEATURE', 'PRECURSOR', 'TRANSITION', 'SCORE_MS2'],\n"
    "           'other.pqp': ['SOMETHING']}\n"
    "for name, tables in schemas.items():\n"
    "    con = sqlite3.connect(sys.argv[1] + '/' + name)\n"
    "    for t in tables: con.execute('CREATE TABLE %s (ID INTEGER)' % t)\n"
    "    con.commit(); con.close()\n";
  const auto result = ZelvorTest::run({ZelvorTest::python().string(), "-c", script, dir.path().string()});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(FileHandler::getType((dir / "sq.db").string()), FileTypes::SQMASS);
  EXPECT_EQ(FileHandler::getType((dir / "lib.db").string()), FileTypes::PQP);
  EXPECT_EQ(FileHandler::getType((dir / "res.db").string()), FileTypes::GRZ);
  EXPECT_EQ(FileHandler::getType((dir / "other.pqp").string()), FileTypes::PQP) << "unknown tables: by name";
  // Detection opens the database read-only and immutable: no journal appears.
  EXPECT_FALSE(std::filesystem::exists(dir / "res.db-journal"));
  EXPECT_FALSE(std::filesystem::exists(dir / "res.db-wal"));
}

TEST(FileHandler, RealFiles)
{
  ZELVOR_REQUIRE_SHARED_DATA(mzml, "mzml/tiny.pwiz.1.1.mzML");
  ZELVOR_REQUIRE_SHARED_DATA(bruker, "timstof/diaPASEF.d");
  ZELVOR_REQUIRE_SHARED_DATA(mzml_gz, "timstof/diaPASEF.mzML.gz");
  ZELVOR_REQUIRE_SHARED_DATA(mzid, "mzidentml/1.1/Mascot_MSMS_example.mzid");
  ZELVOR_REQUIRE_SHARED_DATA(mzid_gz, "mzidentml/1.1/55merge_tandem.mzid.gz");
  ZELVOR_REQUIRE_SHARED_DATA(mgf_gz, "mzidentml/1.1/55merge.mgf.gz");
  ZELVOR_REQUIRE_SHARED_DATA(peff, "peff/nextprot_NX_P07585.peff");
  ZELVOR_REQUIRE_SHARED_DATA(pepxml, "mzidentml/Mascot_mzml_example.pepxml");
  ZELVOR_REQUIRE_SHARED_DATA(traml, "mzml/traml/ToyExample1.TraML");
  ZELVOR_REQUIRE_SHARED_DATA(uniprot, "uniprot/P04406_GAPDH.xml");
  ZELVOR_REQUIRE_SHARED_DATA(mztab, "mztab/SILAC_SQ.mzTab");
  ZELVOR_REQUIRE_SHARED_DATA(obo, "ontologies/psi-ms.obo");
  ZELVOR_REQUIRE_SHARED_DATA(fasta, "dda_yeast/smalldb.fasta");
  ZELVOR_REQUIRE_SHARED_DATA(mzqc, "mzqc/examples/intro_run.mzQC");
  const std::pair<std::filesystem::path, FileTypes::Type> cases[] = {
    {mzml, FileTypes::MZML},     {bruker, FileTypes::BRUKER_D}, {mzml_gz, FileTypes::MZML},
    {mzid, FileTypes::MZID},     {mzid_gz, FileTypes::MZID},    {mgf_gz, FileTypes::MGF},
    {peff, FileTypes::PEFF},     {pepxml, FileTypes::PEPXML},   {traml, FileTypes::TRAML},
    {uniprot, FileTypes::XML},   {mztab, FileTypes::MZTAB},     {obo, FileTypes::OBO},
    {fasta, FileTypes::FASTA},   {mzqc, FileTypes::MZQC},
  };
  for (const auto& [path, type] : cases)
  {
    EXPECT_EQ(FileHandler::getType(path.string()), type) << path;
  }
}

TEST(FileHandler, HashesAndDisplayTexts)
{
  EXPECT_EQ(SHA1::hash(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(SHA1::hash("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(SHA1::hash("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
  SHA1 pieces; // the same million 'a' in uneven pieces
  const std::string chunk(999, 'a');
  std::size_t total = 0;
  while (total + chunk.size() <= 1000000)
  {
    pieces.update(chunk);
    total += chunk.size();
  }
  pieces.update(std::string(1000000 - total, 'a'));
  EXPECT_EQ(pieces.hexDigest(), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");

  ScratchDir dir;
  ZelvorTest::writeFile(dir / "abc.txt", "abc");
  EXPECT_EQ(FileHandler::computeFileHash((dir / "abc.txt").string()), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_THROW(FileHandler::computeFileHash((dir / "missing").string()), Exception::FileNotFound);

  EXPECT_TRUE(FileHandler::isRemote("HTTPS://host/x.mzML"));
  EXPECT_FALSE(FileHandler::isRemote("/data/http/x.mzML"));
  EXPECT_EQ(FileHandler::displayName("https://user:secret@host/x.mzML?token=abc"), "https://host/x.mzML");
  EXPECT_EQ(FileHandler::displayName("/local/a@b.mzML"), "/local/a@b.mzML");
  EXPECT_EQ(FileHandler::displayText(std::string("a\tb\nc\x1b[31m\0", 11)), "a\tb\nc\\x1B[31m\\x00");
}

/*
 * Answers every format query from one static table built on first use. Lookups by type go through
 * an array indexed by type number, and lookups by text go through a map of lower-cased names and
 * extensions. Read and write support is checked by ANDing a format's compression bit masks with
 * the bit of the asked compression. The SQLite, Parquet and directory groupings are fixed lists
 * kept apart from the table.
 */
#include <zelvor/base/FileTypes.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <initializer_list>
#include <map>

namespace Zelvor
{
  namespace
  {
    // Bits of the compression-support columns.
    enum CompressionBits : unsigned
    {
      NONE = 0,
      // One bit per compression, so a format's column can list several at once and a query can ask
      // about a set of them.
      GZ_BIT = 1u << 0,
      BZ2_BIT = 1u << 1,
      ZIP_BIT = 1u << 2,
      XZ_BIT = 1u << 3,
      ZST_BIT = 1u << 4
    };

    // One row per type. The pointers that info() hands out point into these rows, which live in a
    // static vector that is never modified.
    struct TypeInfo
    {
      FileTypes::Type type;
      const char* name;
      std::vector<std::string> extensions; // canonical first
      const char* description;
      // A CompressionBits mask, tested with AND against compressionBit() in
      // supportsCompressedReading.
      unsigned read_compressions;  // what the reader decompresses
      unsigned write_compressions; // what the writer compresses, chosen by the output suffix
    };

    // XML documents are read through the SAX engine, which inflates gzip transparently.
    // No writer compresses yet: a write column is switched on only together with a writer
    // that compresses by the output name's suffix, so that no file named ".gz" is ever
    // written uncompressed.
    const std::vector<TypeInfo>& table()
    {
      // C++ initialises this function-local static once, on the first call, even with concurrent
      // callers; every index below is derived from it.
      static const std::vector<TypeInfo> entries = {
        {FileTypes::MZDATA, "mzData", {"mzData"}, "mzData raw data file", GZ_BIT, NONE},
        {FileTypes::MZQC, "mzQC", {"mzQC"}, "mzQC quality-control file (JSON)", NONE, NONE},
        {FileTypes::XML, "xml", {"xml"}, "XML file", GZ_BIT, NONE},
        {FileTypes::MZXML, "mzXML", {"mzXML"}, "mzXML raw data file", GZ_BIT, NONE},
        {FileTypes::FEATUREXML, "featureXML", {"featureXML"}, "Zelvor feature map", GZ_BIT, NONE},
        {FileTypes::IDXML, "idXML", {"idXML"}, "Zelvor identification file", GZ_BIT, NONE},
        {FileTypes::CONSENSUSXML, "consensusXML", {"consensusXML"}, "Zelvor consensus map", GZ_BIT, NONE},
        {FileTypes::MGF, "mgf", {"mgf"}, "Mascot generic format peak list", NONE, NONE},
        {FileTypes::INI, "ini", {"ini"}, "Zelvor parameter file", GZ_BIT, NONE},
        {FileTypes::PEPXML, "pepXML", {"pepXML", "pep.xml"}, "pepXML identification file", GZ_BIT, NONE},
        {FileTypes::TRAFOXML, "trafoXML", {"trafoXML"}, "retention-time transformation", GZ_BIT, NONE},
        {FileTypes::MZML, "mzML", {"mzML"}, "mzML raw data file", GZ_BIT, NONE},
        {FileTypes::MZTAB, "mzTab", {"mzTab"}, "mzTab result table", NONE, NONE},
        {FileTypes::CSV, "csv", {"csv"}, "comma-separated values", NONE, NONE},
        {FileTypes::TXT, "txt", {"txt"}, "text file", NONE, NONE},
        {FileTypes::OBO, "obo", {"obo"}, "OBO ontology", NONE, NONE},
        {FileTypes::MZID, "mzid", {"mzid", "mzIdentML"}, "mzIdentML identification file", GZ_BIT, NONE},
        {FileTypes::PEFF, "peff", {"peff"}, "PSI extended FASTA file", NONE, NONE},
        {FileTypes::PARQUET, "parquet", {"parquet"}, "Parquet table", NONE, NONE},
        {FileTypes::TRAML, "traML", {"traML"}, "TraML transition list", GZ_BIT, NONE},
        {FileTypes::GRZ, "grz", {"grz"}, "DIA result file (SQLite)", NONE, NONE},
        {FileTypes::XIPM, "xipm", {"xipm"}, "extracted peak maps (Parquet)", NONE, NONE},
        {FileTypes::CTD, "ctd", {"ctd"}, "common tool description", NONE, NONE},
        {FileTypes::CWL, "cwl", {"cwl"}, "common workflow language tool description", NONE, NONE},
        {FileTypes::TSV, "tsv", {"tsv"}, "tab-separated values", NONE, NONE},
        {FileTypes::FASTA, "fasta", {"fasta", "fa", "fas", "faa"}, "FASTA protein database", NONE, NONE},
        {FileTypes::MRM, "mrm", {"mrm"}, "transition list (MRM layout)", NONE, NONE},
        {FileTypes::SQMASS, "sqMass", {"sqMass"}, "spectra and chromatograms (SQLite)", NONE, NONE},
        {FileTypes::PQP, "pqp", {"pqp"}, "transition library (SQLite)", NONE, NONE},
        {FileTypes::XIC, "xic", {"xic"}, "chromatograms (Parquet)", NONE, NONE},
        {FileTypes::XIM, "xim", {"xim"}, "mobilograms (Parquet)", NONE, NONE},
        {FileTypes::GRZPQ, "grzpq", {"grzpq"}, "DIA result archive (Parquet)", NONE, NONE},
        {FileTypes::JSON, "json", {"json"}, "JSON file", NONE, NONE},
        {FileTypes::RAW, "raw", {"raw"}, "Thermo raw file", NONE, NONE},
        {FileTypes::GZ, "gz", {"gz", "gzip"}, "gzip-compressed file", NONE, NONE},
        {FileTypes::BZ2, "bz2", {"bz2", "bzip2"}, "bzip2-compressed file", NONE, NONE},
        {FileTypes::ZIP, "zip", {"zip"}, "zip archive", NONE, NONE},
        {FileTypes::XZ, "xz", {"xz"}, "xz-compressed file", NONE, NONE},
        {FileTypes::ANY_COMPRESSION, "compressed", {}, "any compression", NONE, NONE},
        {FileTypes::ZST, "zst", {"zst", "zstd"}, "zstd-compressed file", NONE, NONE},
        {FileTypes::IDPARQUET, "idparquet", {"idparquet"}, "identifications (Parquet)", NONE, NONE},
        {FileTypes::BRUKER_D, "d", {"d"}, "Bruker .d folder", ZIP_BIT, NONE}, // and its zip archive (.d.zip)
      };
      return entries;
    }

    const TypeInfo* info(FileTypes::Type type)
    {
      // Built once from the table, with each type's slot pointing at its row. Numbers without a
      // row (25, 27, ...) stay nullptr from the value-initialised array. A type listed twice would
      // keep its last row.
      static const std::array<const TypeInfo*, FileTypes::SIZE_OF_TYPE> by_number = [] {
        std::array<const TypeInfo*, FileTypes::SIZE_OF_TYPE> index{};
        for (const auto& entry : table()) index[entry.type] = &entry;
        return index;
      }();
      const int number = static_cast<int>(type);
      // UNKNOWN and numbers outside 1..SIZE_OF_TYPE-1, such as a cast 70 or -1, are rejected
      // before indexing the array.
      if (number <= 0 || number >= FileTypes::SIZE_OF_TYPE) return nullptr;
      return by_number[number];
    }

    std::string lower(const std::string& text)
    {
      std::string result = text;
      // The cast to unsigned char keeps std::tolower defined for bytes above 127.
      std::transform(result.begin(), result.end(), result.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      return result;
    }

    // Every type that is not a compression gives NONE. That makes isCompression false, and the
    // support queries false when such a type is passed as the compression.
    unsigned compressionBit(FileTypes::Type compression)
    {
      switch (compression)
      {
        case FileTypes::GZ: return GZ_BIT;
        case FileTypes::BZ2: return BZ2_BIT;
        case FileTypes::ZIP: return ZIP_BIT;
        case FileTypes::XZ: return XZ_BIT;
        case FileTypes::ZST: return ZST_BIT;
        // The union of all five bits, so an AND with a format's mask is non-zero when any one of
        // them is set.
        case FileTypes::ANY_COMPRESSION: return GZ_BIT | BZ2_BIT | ZIP_BIT | XZ_BIT | ZST_BIT;
        default: return NONE;
      }
    }
  } // namespace

  const std::vector<FileTypes::Type>& FileTypes::allTypes()
  {
    // Sorted so the result is in number order whatever the table order is. UNKNOWN and
    // SIZE_OF_TYPE have no rows and never appear.
    static const std::vector<Type> types = [] {
      std::vector<Type> result;
      for (const auto& entry : table()) result.push_back(entry.type);
      std::sort(result.begin(), result.end());
      return result;
    }();
    return types;
  }

  std::string FileTypes::typeToName(Type type)
  {
    const TypeInfo* entry = info(type);
    // An unlisted number, such as 25, also gives "unknown".
    return entry ? entry->name : "unknown";
  }

  FileTypes::Type FileTypes::nameToType(const std::string& name)
  {
    static const std::map<std::string, Type> by_name = [] {
      std::map<std::string, Type> index;
      for (const auto& entry : table())
      {
        // emplace keeps the first insertion. A row whose name equals one of its extensions ("gz")
        // is stored once, and a key claimed by two rows goes to the earlier row.
        index.emplace(lower(entry.name), entry.type);
        for (const auto& extension : entry.extensions) index.emplace(lower(extension), entry.type);
      }
      return index;
    }();
    // Every row's name and extensions are non-empty, so the map holds no empty key; this check
    // only skips the lookup.
    if (name.empty()) return UNKNOWN;
    // Example: "FA" is lower-cased to "fa" and found as an extension of FASTA.
    const auto it = by_name.find(lower(name));
    return it == by_name.end() ? UNKNOWN : it->second;
  }

  std::vector<std::string> FileTypes::typeToExtensions(Type type)
  {
    std::vector<std::string> result;
    // Copies the row's extensions. UNKNOWN or an unlisted number has no row, so the result stays
    // empty.
    if (const TypeInfo* entry = info(type))
    {
      for (const auto& extension : entry->extensions) result.push_back(extension);
    }
    return result;
  }

  std::string FileTypes::typeToDescription(Type type)
  {
    const TypeInfo* entry = info(type);
    return entry ? entry->description : "unknown file type";
  }

  bool FileTypes::sameFormat(const std::string& name1, const std::string& name2)
  {
    const Type type1 = nameToType(name1);
    // Requiring a known type keeps two unrecognised names from counting as equal. "foo" and "bar"
    // both give UNKNOWN, yet the result is false; "mzid" and "mzIdentML" both give MZID, so it is
    // true.
    return type1 != UNKNOWN && type1 == nameToType(name2);
  }

  bool FileTypes::isCompression(Type type)
  {
    // Also true for ANY_COMPRESSION, whose bit set is non-empty.
    return compressionBit(type) != NONE;
  }

  bool FileTypes::supportsCompressedReading(Type format, Type compression)
  {
    const TypeInfo* entry = info(format);
    // Example: MZML's read mask is GZ_BIT, so GZ or ANY_COMPRESSION gives true and BZ2 false.
    // BRUKER_D answers only ZIP. An unlisted format gives false through the null check.
    return entry && (entry->read_compressions & compressionBit(compression)) != 0;
  }

  bool FileTypes::supportsCompressedWriting(Type format, Type compression)
  {
    const TypeInfo* entry = info(format);
    // Same mask test against write_compressions. Every write column in the table is NONE, so this
    // is false for every pair.
    return entry && (entry->write_compressions & compressionBit(compression)) != 0;
  }

  bool FileTypes::isSQLiteBased(Type type)
  {
    // These groupings are fixed here and not read from the table, so a new SQLite, Parquet or
    // directory format must be added to the matching list too.
    return type == SQMASS || type == PQP || type == GRZ;
  }

  bool FileTypes::isParquetBased(Type type)
  {
    return type == PARQUET || type == XIPM || type == XIC || type == XIM || type == GRZPQ || type == IDPARQUET;
  }

  bool FileTypes::isDirectoryFormat(Type type)
  {
    // GRZPQ is also in the Parquet group, so it answers true to both.
    return type == BRUKER_D || type == GRZPQ;
  }
} // namespace Zelvor

// The file formats the suite knows: names, extensions, descriptions and which
// compressions their readers and writers handle.
#pragma once

#include <string>
#include <vector>

namespace Zelvor
{
  class FileTypes
  {
  public:
    // The numbers cross between programs and are stable: never renumber an entry.
    enum Type
    {
      UNKNOWN = 0,
      MZDATA = 1,        // mzData (PSI, predecessor of mzML)
      MZQC = 2,          // mzQC quality-control document (JSON)
      XML = 3,           // any other XML document (e.g. UniProtKB XML)
      MZXML = 4,
      FEATUREXML = 5,
      IDXML = 6,
      CONSENSUSXML = 7,
      MGF = 8,           // Mascot generic format peak list
      INI = 9,           // parameter file in the suite's XML format
      PEPXML = 10,
      TRAFOXML = 11,     // retention-time transformation
      MZML = 12,
      MZTAB = 13,
      CSV = 14,
      TXT = 15,
      OBO = 16,          // ontology in OBO format
      MZID = 17,         // mzIdentML
      PEFF = 18,         // PSI extended FASTA format
      PARQUET = 19,      // a Parquet table
      TRAML = 20,
      GRZ = 21,          // DIA result file (SQLite)
      XIPM = 22,         // extracted peak maps (Parquet)
      CTD = 23,          // common tool description
      CWL = 24,          // common workflow language tool description
      TSV = 26,
      FASTA = 31,
      MRM = 41,          // transition list in the tab-separated MRM layout (read like TSV)
      SQMASS = 42,       // spectra and chromatograms in SQLite
      PQP = 43,          // transition library (SQLite)
      XIC = 44,          // chromatograms in Parquet
      XIM = 45,          // mobilograms in Parquet
      GRZPQ = 47,        // DIA result archive (Parquet directory)
      JSON = 57,
      RAW = 58,          // Thermo raw
      GZ = 59,           // compression kinds
      BZ2 = 60,
      ZIP = 61,
      XZ = 62,
      ANY_COMPRESSION = 63, // asks whether a format supports some compression at all
      ZST = 64,
      IDPARQUET = 66,    // identifications in Parquet
      BRUKER_D = 69,     // Bruker .d folder (timsTOF tdf/tsf)
      SIZE_OF_TYPE = 70
    };

    // Every defined type except UNKNOWN and SIZE_OF_TYPE, in number order.
    static const std::vector<Type>& allTypes();

    // The canonical name ("mzML", "traML", "d"); "unknown" for UNKNOWN or a number without entry.
    static std::string typeToName(Type type);

    // Case-insensitive lookup of a name or any extension of a type ("MZML", "fa", "mzIdentML");
    // UNKNOWN for an empty or unknown name.
    static Type nameToType(const std::string& name);

    // Extensions without the dot, the canonical one first; empty for UNKNOWN.
    static std::vector<std::string> typeToExtensions(Type type);

    // One-line description, e.g. "mzML raw data file".
    static std::string typeToDescription(Type type);

    // Whether two format names denote the same known type (case and alias insensitive).
    static bool sameFormat(const std::string& name1, const std::string& name2);

    // GZ, BZ2, ZIP, XZ, ZST and ANY_COMPRESSION.
    static bool isCompression(Type type);

    // Whether the format's reader reads it compressed with `compression`;
    // ANY_COMPRESSION asks whether some compression can be read.
    static bool supportsCompressedReading(Type format, Type compression);

    // Whether the format's writer writes it compressed with `compression` (chosen by the
    // output name's suffix); ANY_COMPRESSION asks whether some compression can be written.
    static bool supportsCompressedWriting(Type format, Type compression);

    // Formats stored as SQLite databases, as Parquet data, and as directories.
    static bool isSQLiteBased(Type type);
    static bool isParquetBased(Type type);
    static bool isDirectoryFormat(Type type);
  };
} // namespace Zelvor

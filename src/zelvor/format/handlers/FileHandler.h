// File-type detection by content and by name, and small helpers for file names in messages.
//
// Content rules (first match wins):
//  - a directory holding "analysis.tdf" or "analysis.tsf": BRUKER_D;
//  - gzip data: the rules below applied to the first inflated bytes;
//  - SQLite: the table set decides; sqMass holds DATA with SPECTRUM or CHROMATOGRAM, a GRZ
//    result file holds RUN and FEATURE, a PQP library holds PRECURSOR and TRANSITION
//    (and no FEATURE); other databases fall back to the name;
//  - Parquet ("PAR1"): the name's type when it is a Parquet-based format, else PARQUET;
//  - Thermo raw signature: RAW;
//  - XML by root element: mzML/indexedmzML, mzXML, mzData, IdXML, featureMap, consensusXML,
//    TrafoXML, TraML, MzIdentML, PARAMETERS (ini), msms_pipeline_analysis (pepXML),
//    tool (ctd), uniprot (xml); another root means XML unless the name says otherwise;
//  - text: "# PEFF" PEFF, '>' FASTA, "format-version:" OBO, "MTD" lines mzTab, a
//    "BEGIN IONS" line MGF, a JSON object holding "mzQC" MZQC; other JSON falls back to
//    the name, then JSON.
// Anything else (TSV, CSV, plain text, ...) is decided by the name.
#pragma once

#include <zelvor/base/FileTypes.h>

#include <string>

namespace Zelvor
{
  class FileHandler
  {
  public:
    // Content first, then the name; UNKNOWN when neither tells. A missing or unreadable
    // path is judged by its name.
    static FileTypes::Type getType(const std::string& filename);

    // By name only: FileNameUtils::typeByExtension.
    static FileTypes::Type getTypeByFileName(const std::string& filename);

    // By content only (rules above); UNKNOWN when the content does not decide.
    static FileTypes::Type getTypeByContent(const std::string& filename);

    // Whether the name's type is `type`.
    static bool hasValidExtension(const std::string& filename, FileTypes::Type type);

    // The path without its extension (and without a compression suffix in front of which an
    // extension stands): "a/run.mzML.gz" gives "a/run".
    static std::string stripExtension(const std::string& filename);

    // stripExtension plus the canonical extension of `type`.
    static std::string swapExtension(const std::string& filename, FileTypes::Type type);

    // Whether the path is a remote location (http, https, ftp, ftps, s3 or gs URL).
    static bool isRemote(const std::string& filename);

    // The name as shown in messages: for remote locations without user credentials and
    // without query or fragment; other paths unchanged.
    static std::string displayName(const std::string& filename);

    // A text made safe for debug output: control characters other than line feed and tab are
    // written as "\xNN".
    static std::string displayText(const std::string& text);

    // SHA-1 of the file's bytes as 40 lower-case hex digits. Throws FileNotFound or
    // FileNotReadable naming the file.
    static std::string computeFileHash(const std::string& filename);
  };
} // namespace Zelvor

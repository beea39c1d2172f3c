/*
 * Builds an mzQC JSON document from per-run acquisition metrics. write() gives each run a
 * MetricContext pointing at that run's metric array. addRunMetrics and the file-property helpers
 * resolve every accession through cvTermObject against the installed PSI-MS vocabulary, and any
 * value whose term is absent is dropped. Each absent accession is warned about once per write
 * call. Each run also gets input-file metadata with a URI from fileUri and a format term. The
 * document names the vocabulary version that cvVersion reads from the OBO header, and no text is
 * produced when any run ends up without a metric.
 */
#include <zelvor/format/mzqc/MzQCFile.h>

#include <zelvor/base/File.h>
#include <zelvor/base/FileTypes.h>
#include <zelvor/base/LogStream.h>
#include <zelvor/base/StringUtils.h>
#include <zelvor/format/bruker/BrukerTimsFile.h>
#include <zelvor/format/obo/ControlledVocabulary.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>

namespace Zelvor
{
  namespace
  {
    using Json = nlohmann::ordered_json;

    const char* const PSI_MS_RELEASE_PREFIX = "https://github.com/HUPO-PSI/psi-ms-CV/releases/download/";
    const char* const PSI_MS_PERMANENT_URI = "https://raw.githubusercontent.com/HUPO-PSI/psi-ms-CV/master/psi-ms.obo";
    const char* const PRODUCT_HOME_PAGE = "https://zelvor.org";

    const char* const UNIT_SECOND = "UO:0000010";
    const char* const UNIT_MINUTE = "UO:0000031";
    const char* const UNIT_COUNT = "UO:0000189";
    const char* const UNIT_MZ = "MS:1000040";
    const char* const UNIT_INTENSITY = "MS:1000043";

    // Shared by the helpers for one run. cv and missing live across the whole write call, while
    // metrics points at the current run's array and must be set before addMetric is used.
    struct MetricContext
    {
      const ControlledVocabulary& cv;
      std::set<std::string>& missing;
      Json* metrics = nullptr;
    };

    // The definition text of an OBO "def" value: the part between the first pair of unescaped
    // double quotes, escapes resolved; the whole value when it is not quoted.
    std::string definitionText(const std::string& def)
    {
      // An unquoted value is returned unchanged. For a quoted value like "Time in s." [PSI:MS],
      // the closing quote ends the text, so only Time in s. is kept and the bracketed references
      // are dropped.
      if (def.empty() || def.front() != '"') return def;
      std::string text;
      for (std::size_t i = 1; i < def.size(); ++i)
      {
        const char c = def[i];
        if (c == '"') break;
        // A backslash before another character is an escape: \n and \t become control characters,
        // \W becomes a space, and anything else stands for itself. A lone trailing backslash is
        // kept as text.
        if (c == '\\' && i + 1 < def.size())
        {
          const char next = def[++i];
          text += next == 'n' ? '\n' : next == 't' ? '\t' : next == 'W' ? ' ' : next;
          continue;
        }
        text += c;
      }
      return text;
    }

    std::optional<Json> cvTermObject(MetricContext& context, const std::string& accession, bool with_description)
    {
      // Returns nullopt rather than a partial object, so callers can drop the whole value.
      if (context.cv.exists(accession))
      {
        const auto& term = context.cv.getTerm(accession);
        Json object = Json::object();
        object["accession"] = accession;
        object["name"] = term.name;
        const std::string description = definitionText(term.definition);
        if (with_description && !description.empty()) object["description"] = description;
        return object;
      }
      // insert reports true only for the first miss of an accession, so each absent term is warned
      // about once per write call, even across runs.
      if (context.missing.insert(accession).second)
      {
        getThreadLocalLogWarn() << "Warning: CV term '" << accession
                                << "' is not in the installed PSI-MS vocabulary. Values that need it are not written to "
                                   "the mzQC file."
                                << std::endl;
      }
      return std::nullopt;
    }

    void addMetric(MetricContext& context, const std::string& accession, const Json& value, const std::string& unit)
    {
      auto metric = cvTermObject(context, accession, true);
      // A missing metric term drops the whole metric; a missing unit term drops only the unit.
      if (!metric) return;
      (*metric)["value"] = value;
      if (!unit.empty())
      {
        if (auto unit_term = cvTermObject(context, unit, false)) (*metric)["unit"] = *unit_term;
      }
      context.metrics->push_back(*metric);
    }

    void addNumericMetric(MetricContext& context, const std::string& accession, const std::vector<double>& values,
                          const std::string& unit, bool as_integers)
    {
      // Every value must be finite, since JSON has no NaN or infinity; otherwise the whole metric
      // is skipped. With as_integers, {12.6, 30, 45.4} becomes [13, 30, 45]. A single value is
      // written as a scalar, not a one-element array.
      if (values.empty()) return;
      for (const double v : values)
      {
        if (!std::isfinite(v)) return;
      }
      Json numbers = Json::array();
      for (const double v : values)
      {
        if (as_integers) numbers.push_back(static_cast<std::int64_t>(std::llround(v)));
        else numbers.push_back(v);
      }
      addMetric(context, accession, values.size() == 1 ? numbers[0] : numbers, unit);
    }

    void addFileProperty(MetricContext& context, const std::string& accession, const std::string& text, Json& target)
    {
      // Empty text means the property is unknown, so no entry is written.
      if (text.empty()) return;
      auto property = cvTermObject(context, accession, false);
      if (!property) return;
      (*property)["value"] = text;
      target.push_back(*property);
    }

    std::pair<std::string, std::string> fileFormatTerm(int file_type, const std::string& path)
    {
      // BRUKER_D paths are split further by what detectFormat reports. Any type other than
      // BRUKER_D and RAW is reported as mzML.
      if (file_type == FileTypes::BRUKER_D)
      {
        if (BrukerTimsFile::detectFormat(path) == BrukerTimsFile::Format::TSF) return {"MS:1003282", "Bruker TSF format"};
        return {"MS:1002817", "Bruker TDF format"};
      }
      if (file_type == FileTypes::RAW) return {"MS:1000563", "Thermo RAW format"};
      return {"MS:1000584", "mzML format"};
    }

    double minutes(double seconds) { return seconds / 60.0; }

    void addRunMetrics(MetricContext& context, const RunMetrics& run)
    {
      // Each helper appends at most one entry to context.metrics, so the call order here is the
      // order of the metric list in the document.
      addNumericMetric(context, "MS:4000067", {run.rt_max - run.rt_min}, UNIT_SECOND, false);
      addNumericMetric(context, "MS:4000070", {run.rt_min, run.rt_max}, UNIT_SECOND, false);
      addMetric(context, "MS:4000059", Json(run.ms1_count), UNIT_COUNT);
      addMetric(context, "MS:4000060", Json(run.ms2_count), UNIT_COUNT);
      addNumericMetric(context, "MS:4000061", {run.ms1.peaks_25, run.ms1.peaks_50, run.ms1.peaks_75}, UNIT_COUNT, true);
      addNumericMetric(context, "MS:4000062", {run.ms2.peaks_25, run.ms2.peaks_50, run.ms2.peaks_75}, UNIT_COUNT, true);
      // These terms take minutes, so the quartile times pass through minutes(), which divides by
      // 60: 1800 becomes 30.
      addNumericMetric(context, "MS:4000190",
                       {minutes(run.ms1.tic_rt_25), minutes(run.ms1.tic_rt_50), minutes(run.ms1.tic_rt_75)}, UNIT_MINUTE,
                       false);
      addNumericMetric(context, "MS:4000191",
                       {minutes(run.ms2.tic_rt_25), minutes(run.ms2.tic_rt_50), minutes(run.ms2.tic_rt_75)}, UNIT_MINUTE,
                       false);
      addNumericMetric(context, "MS:4000192", {run.ms1.median_cycle_time}, UNIT_SECOND, false);
      addNumericMetric(context, "MS:4000069", {run.precursor_mz_min, run.precursor_mz_max}, UNIT_MZ, false);
      // The remaining terms describe isolation windows and are left out entirely when window_count
      // is 0.
      if (run.window_count == 0) return;
      addNumericMetric(context, "MS:4000193", {run.median_window_cycle_time}, UNIT_SECOND, false);
      addMetric(context, "MS:4000194", Json(run.window_count), UNIT_COUNT);
      addNumericMetric(context, "MS:4000195", {run.window_width_min, run.window_width_max}, UNIT_MZ, false);
      addNumericMetric(context, "MS:4000196", {run.cycles_min, run.cycles_max}, UNIT_COUNT, true);
      addNumericMetric(context, "MS:4000197", {minutes(run.tic_median_rt_min), minutes(run.tic_median_rt_max)},
                       UNIT_MINUTE, false);
      addNumericMetric(context, "MS:4000198", {run.total_tic_min, run.total_tic_max}, UNIT_INTENSITY, false);
      addNumericMetric(context, "MS:4000199", {run.peaks_median_min, run.peaks_median_max}, UNIT_COUNT, true);
    }

    // Decodes `text` as UTF-8; false when it is not valid UTF-8.
    bool isValidUtf8(const std::string& text)
    {
      // Rejects overlong forms, surrogates and code points above 0x10FFFF. For example, C0 80
      // decodes to 0 with one extra byte and fails the check for values below 0x80.
      std::size_t i = 0;
      while (i < text.size())
      {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        std::uint32_t code = 0;
        if (c < 0x80)
        {
          ++i;
          continue;
        }
        if ((c & 0xE0) == 0xC0) extra = 1, code = c & 0x1F;
        else if ((c & 0xF0) == 0xE0) extra = 2, code = c & 0x0F;
        else if ((c & 0xF8) == 0xF0) extra = 3, code = c & 0x07;
        else return false;
        // The last continuation byte sits at i + extra, which must be inside the string.
        if (i + extra >= text.size()) return false;
        for (std::size_t k = 1; k <= extra; ++k)
        {
          const auto next = static_cast<unsigned char>(text[i + k]);
          if ((next & 0xC0) != 0x80) return false;
          code = (code << 6) | (next & 0x3F);
        }
        if ((extra == 1 && code < 0x80) || (extra == 2 && code < 0x800) || (extra == 3 && code < 0x10000) ||
            code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        {
          return false;
        }
        i += extra + 1;
      }
      return true;
    }

    // Latin-1 (the usual single-byte code page) to UTF-8.
    std::string latin1ToUtf8(const std::string& text)
    {
      // Each byte at or above 0x80 becomes two bytes: 0xE9 gives 0xC3 0xA9.
      std::string result;
      for (const char ch : text)
      {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) result += ch;
        else
        {
          result += static_cast<char>(0xC0 | (c >> 6));
          result += static_cast<char>(0x80 | (c & 0x3F));
        }
      }
      return result;
    }
  } // namespace

  std::string MzQCFile::fileUri(const std::string& path)
  {
    namespace fs = std::filesystem;
    // Paths that are not valid UTF-8 are taken as Latin-1, so the URI is always built from UTF-8
    // bytes.
    const std::string utf8 = isValidUtf8(path) ? path : latin1ToUtf8(path);
    // The path is made absolute against the current directory and lexically normalised, so dot
    // segments and repeated separators are gone before encoding.
    std::string normal = fs::absolute(fs::path(utf8)).lexically_normal().generic_string();
    for (char& c : normal)
    {
      if (c == '\\') c = '/';
    }
    if (normal.empty() || normal.front() != '/') normal.insert(normal.begin(), '/');
    const auto is_letter = [](unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    // Only the colon of a drive letter at index 2 is kept literal; a colon anywhere else is
    // percent-encoded.
    const bool drive_letter = normal.size() >= 3 && is_letter(static_cast<unsigned char>(normal[1])) && normal[2] == ':';
    static const char* const hex = "0123456789ABCDEF";
    std::string uri = "file://";
    for (std::size_t i = 0; i < normal.size(); ++i)
    {
      const auto c = static_cast<unsigned char>(normal[i]);
      // Only unreserved characters and '/' pass through. Every other byte, including each byte of
      // a multi-byte UTF-8 sequence, is written as %XX: a space gives %20, and 'é' gives %C3%A9.
      const bool plain = is_letter(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '/' || c == '_' || c == '~';
      if (plain || (i == 2 && drive_letter)) uri += static_cast<char>(c);
      else
      {
        uri += '%';
        uri += hex[c >> 4];
        uri += hex[c & 0x0F];
      }
    }
    return uri;
  }

  std::string MzQCFile::cvVersion(const std::string& path)
  {
    // Reads the header line by line. For example, 'data-version: 1.2 ' gives '1.2', where 13 is
    // the length of the prefix.
    std::ifstream in(path);
    if (!in) return {};
    std::string line;
    while (std::getline(in, line))
    {
      if (StringUtils::startsWith(line, "data-version:"))
      {
        std::string version = line.substr(13);
        return StringUtils::trimInPlace(version);
      }
      // The header ends at the first [Term] stanza, so a data-version line after it is never used.
      if (StringUtils::startsWith(line, "[Term]")) return {};
    }
    return {};
  }

  bool MzQCFile::write(const std::vector<RunMetrics>& runs, std::string& text, const std::string& software_version,
                       const std::string& creation_date)
  {
    const ControlledVocabulary& cv = ControlledVocabulary::getPSIMSCV();
    std::set<std::string> missing;
    Json run_qualities = Json::array();
    std::vector<std::string> runs_without_metrics;
    for (const auto& run : runs)
    {
      Json metrics = Json::array();
      MetricContext context{cv, missing, &metrics};
      addRunMetrics(context, run);

      Json input_file = Json::object();
      input_file["location"] = fileUri(run.source_path);
      input_file["name"] = File::basename(run.source_path);
      const auto [format_accession, format_name] = fileFormatTerm(run.file_type, run.source_path);
      input_file["fileFormat"] = Json{{"accession", format_accession}, {"name", format_name}};
      Json properties = Json::array();
      addFileProperty(context, "MS:1000569", run.sha1, properties);
      addFileProperty(context, "MS:1000031", run.instrument_name, properties);
      addFileProperty(context, "MS:1000529", run.serial_number, properties);
      if (!properties.empty()) input_file["fileProperties"] = properties;

      Json software = Json::object();
      // The software entry is written even when its term is missing, using a fixed accession and
      // name. This lookup can add to missing but never to metrics.
      if (auto term = cvTermObject(context, "MS:1000752", true)) software = *term;
      else software = Json{{"accession", "MS:1000752"}, {"name", "DRUV software"}};
      software["value"] = "WindowMetrics";
      software["version"] = software_version;
      software["uri"] = PRODUCT_HOME_PAGE;

      Json metadata = Json::object();
      metadata["label"] = run.label;
      metadata["inputFiles"] = Json::array({input_file});
      metadata["analysisSoftware"] = Json::array({software});

      // Runs are collected rather than stopping at the first one, so the single warning below can
      // list every run without metrics.
      if (metrics.empty()) runs_without_metrics.push_back(run.label);
      Json run_quality = Json::object();
      run_quality["metadata"] = metadata;
      run_quality["qualityMetrics"] = metrics;
      run_qualities.push_back(run_quality);
    }

    // mzQC requires at least one quality metric per run: no document rather than an invalid one.
    if (!runs_without_metrics.empty())
    {
      getThreadLocalLogWarn() << "Warning: no quality metric of run '" << StringUtils::join(runs_without_metrics, "', '")
                              << "' could be written with the installed PSI-MS vocabulary, and mzQC requires at least "
                                 "one per run. The mzQC file is not written."
                              << std::endl;
      return false;
    }

    // Without a readable version, the uri falls back to the permanent location and no version
    // field is written.
    const std::string version = cvVersion(File::find("/CV/psi-ms.obo"));
    Json vocabulary = Json::object();
    vocabulary["name"] = "Proteomics Standards Initiative Mass Spectrometry Ontology";
    if (!version.empty())
    {
      vocabulary["uri"] = std::string(PSI_MS_RELEASE_PREFIX) + "v" + version + "/psi-ms.obo";
      vocabulary["version"] = version;
    }
    else
    {
      vocabulary["uri"] = PSI_MS_PERMANENT_URI;
    }

    Json body = Json::object();
    body["version"] = "1.0.0";
    body["creationDate"] = creation_date;
    body["description"] = "Data-independent acquisition quality metrics (WindowMetrics)";
    body["runQualities"] = run_qualities;
    body["controlledVocabularies"] = Json::array({vocabulary});
    Json root = Json::object();
    root["mzQC"] = body;
    // Indented by two spaces with non-ASCII characters kept. Invalid UTF-8 in any string is
    // replaced with U+FFFD instead of making dump throw.
    text = root.dump(2, ' ', false, Json::error_handler_t::replace);
    text += '\n';
    return true;
  }
} // namespace Zelvor

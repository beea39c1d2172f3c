/*
 * Turns identification and quantification data into the values and metadata of QPX parquet tables.
 * qpxIntensityLabels names each consensus column by the map's experiment type, referenceFileName
 * and scanOf derive the file and scan values, and fileMetadata builds the key/value metadata with
 * a fresh random version-4 UUID. appendPeptideColumns adds one entry to each column it fills for a
 * single peptide hit, so calling it once per hit keeps those columns' rows aligned.
 */
#include <zelvor/format/qpx/ArrowIOHelpers.h>

#include <zelvor/base/DateTime.h>
#include <zelvor/chemistry/AASequence.h>
#include <zelvor/chemistry/ResidueModification.h>
#include <zelvor/format/parquet/ParquetTable.h>
#include <zelvor/kernel/ConsensusMap.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <random>
#include <regex>

namespace Zelvor
{
  namespace
  {
    // "no_label" counts as a SILAC channel; other labels must be one or more
    // amino-acid-plus-digits groups, so "Lys8Arg10" matches and "Lys" or "Heavy" does not.
    bool isSilacLabel(const std::string& label)
    {
      if (label == "no_label") return true;
      static const std::regex silac("((Lys|Arg|Leu)[0-9]+)+");
      return std::regex_match(label, silac);
    }

    // iTRAQ is tried first because reporter 121 also fits the TMT pattern. "iTRAQ4plex 114" gives
    // "ITRAQ114", "tmt10plex 127N" gives "TMT127N", and a label fitting neither gives "".
    std::string isobaricLabel(const std::string& label)
    {
      static const std::regex tmt(".*?(1[23][0-9][NC]?)$");
      static const std::regex itraq(".*?(11[3-9]|121)$");
      std::smatch match;
      std::string lower(label);
      std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      if (lower.find("itraq") != std::string::npos && std::regex_match(label, match, itraq)) return "ITRAQ" + match[1].str();
      if (std::regex_match(label, match, tmt)) return "TMT" + match[1].str();
      return "";
    }

    std::vector<std::string> proteinAccessions(const PeptideHit& hit)
    {
      std::vector<std::string> accessions;
      for (const auto& accession : hit.extractProteinAccessionsSet()) accessions.push_back(accession);
      return accessions;
    }
  } // namespace

  // Labeled MS1 columns become DIMETHYL0 to DIMETHYL8 or a SILAC light/medium/heavy name ranked by
  // channel number, and any other labeled MS1 column gets ""; labeled MS2 columns get isobaric
  // names, and every other type is "LFQ".
  std::map<std::uint64_t, std::string> ArrowIOHelpers::qpxIntensityLabels(const ConsensusMap& map)
  {
    std::map<std::uint64_t, std::string> labels;
    const auto& headers = map.getColumnHeaders();
    const std::string& type = map.getExperimentType();
    if (type == "labeled_MS1")
    {
      // Channels by their number; all SILAC or all dimethyl.
      std::map<unsigned, std::string> channels;
      // Headers sharing a channel number collapse into one channel, the later label overwriting,
      // so the channel count can be below the header count.
      for (const auto& [index, header] : headers) channels[header.getLabelAsUInt(type)] = header.label;
      const bool silac = std::all_of(channels.begin(), channels.end(), [](const auto& c) { return isSilacLabel(c.second); });
      for (const auto& [index, header] : headers)
      {
        std::string label;
        static const std::regex dimethyl("Dimethyl([02468])");
        std::smatch match;
        if (std::regex_match(header.label, match, dimethyl)) label = "DIMETHYL" + match[1].str();
        else if (silac && (channels.size() == 2 || channels.size() == 3))
        {
          // Every header's number was inserted above, so find hits and the ordered map's distance
          // is the channel's rank. Example: channels 0, 4, 8 and this header's number 8 give rank
          // 2, "SILAC heavy".
          const auto rank = static_cast<std::size_t>(std::distance(channels.begin(), channels.find(header.getLabelAsUInt(type))));
          static const char* const two[] = {"SILAC light", "SILAC heavy"};
          static const char* const three[] = {"SILAC light", "SILAC medium", "SILAC heavy"};
          label = channels.size() == 2 ? two[rank] : three[rank];
        }
        labels[index] = label;
      }
      return labels;
    }
    // Any experiment type other than "labeled_MS1" and "labeled_MS2" is treated as label-free.
    for (const auto& [index, header] : headers) labels[index] = type == "labeled_MS2" ? isobaricLabel(header.label) : "LFQ";
    return labels;
  }

  std::string ArrowIOHelpers::referenceFileName(const std::string& path)
  {
    std::string name = std::filesystem::path(path).filename().string();
    // Suffixes are stripped in list order, each at most once: "a.mzML.gz" loses ".gz" then ".mzML"
    // and becomes "a", but "a.gz.mzML" only becomes "a.gz". A name equal to a suffix, such as
    // ".d", is kept whole.
    for (const char* suffix : {".gz", ".mzML", ".mzXML", ".raw", ".d", ".featureXML", ".mzml", ".RAW"})
    {
      const std::string s(suffix);
      if (name.size() > s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0) name.resize(name.size() - s.size());
    }
    return name;
  }

  std::string ArrowIOHelpers::scanOf(const std::string& spectrum_reference)
  {
    // The leading start-or-space keeps "xscan=7" from matching. "controllerType=0
    // controllerNumber=1 scan=42" gives "42"; a reference without scan=, such as "index=5", is
    // returned unchanged.
    static const std::regex scan("(?:^|\\s)scan=([0-9]+)");
    std::smatch match;
    if (std::regex_search(spectrum_reference, match, scan)) return match[1].str();
    return spectrum_reference;
  }

  std::map<std::string, std::string> ArrowIOHelpers::fileMetadata(const QPXView& view)
  {
    std::random_device random;
    std::uniform_int_distribution<unsigned> nibble(0, 15);
    std::string uuid = "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx";
    for (char& c : uuid)
    {
      // The '4' stays as the version digit and 'y' becomes one of 8, 9, a or b, as random UUIDs
      // require.
      if (c == 'x') c = "0123456789abcdef"[nibble(random)];
      else if (c == 'y') c = "89ab"[nibble(random) & 3];
    }
    std::map<std::string, std::string> metadata = {{"quantmsio_version", QPXSchema::version},
                                                   {"creator", "Zelvor"},
                                                   {"file_type", view.file_type},
                                                   {"creation_date", DateTime::nowUTC().toString("yyyy-MM-ddThh:mm:ssZ")},
                                                   {"uuid", uuid},
                                                   {"software_provider", "Zelvor"}};
    // Only the PSM view records scan_format, matching the scan column that appendPeptideColumns
    // fills.
    if (view.name == "psm") metadata["scan_format"] = "scan";
    return metadata;
  }

  void ArrowIOHelpers::appendPeptideColumns(ParquetTable& table, const PeptideHit& hit, const PeptideIdentification& id, int charge,
                                            double observed_mz, const std::string& reference_file_name, double rt)
  {
    const AASequence& sequence = hit.getSequence();
    table.column("sequence").append(sequence.toUnmodifiedString());
    table.column("peptidoform").append(sequence.toString());

    // Modifications grouped by name, with 1-based positions (0: N-terminus, length + 1: C-terminus).
    std::vector<std::pair<std::string, std::vector<std::int32_t>>> modifications;
    // Modifications are grouped by id in first-seen order, and residues without a modification add
    // nothing.
    const auto add = [&](const ResidueModification* modification, std::int32_t position) {
      if (!modification) return;
      const std::string name = modification->getId();
      auto found = std::find_if(modifications.begin(), modifications.end(), [&](const auto& m) { return m.first == name; });
      if (found == modifications.end()) modifications.push_back({name, {position}});
      else found->second.push_back(position);
    };
    add(sequence.getNTerminalModification(), 0);
    for (std::size_t i = 0; i < sequence.size(); ++i) add(sequence[i].getModification(), static_cast<std::int32_t>(i + 1));
    add(sequence.getCTerminalModification(), static_cast<std::int32_t>(sequence.size() + 1));
    // Each modification is a struct of name and a list of position structs; the innermost row is
    // ended first, then the position list, then the modification struct, then the outer list. No
    // modifications gives null, not an empty list.
    ParquetColumn& mods = table.column("modifications");
    if (modifications.empty()) mods.appendNull();
    else
    {
      ParquetColumn& mod = mods.elements();
      for (const auto& [name, positions] : modifications)
      {
        mod.child(0).append(name);
        ParquetColumn& fields = mod.child(1);
        for (const auto position : positions)
        {
          fields.elements().child(0).append(position);
          fields.elements().child(1).append(std::numeric_limits<float>::quiet_NaN()); // localisation not scored
          fields.elements().endStructRow();
        }
        fields.endListRow();
        mod.endStructRow();
      }
      mods.endListRow();
    }
    table.column("precursor_charge").append(static_cast<std::int32_t>(charge));
    // The PEP: kept beside another main score, or the main score itself.
    const DataValue* pep = hit.findMetaValue("Posterior Error Probability_score");
    if (!pep) pep = hit.findMetaValue("PEP");
    if (pep && pep->valueType() == ParamValue::DOUBLE_VALUE) table.column("posterior_error_probability").append(static_cast<float>(double(*pep)));
    else if (id.getScoreType() == "Posterior Error Probability") table.column("posterior_error_probability").append(static_cast<float>(hit.getScore()));
    else table.column("posterior_error_probability").appendNull();
    table.column("is_decoy").append(static_cast<std::int32_t>(hit.isDecoy() ? 1 : 0));
    double calculated = observed_mz;
    try
    {
      // A charge of 0 has no m/z to compute, so the observed value is kept.
      if (charge != 0) calculated = sequence.getMZ(charge);
    }
    catch (const std::exception&)
    {
      // residues without a formula: keep the observed value
    }
    table.column("calculated_mz").append(static_cast<float>(calculated));
    table.column("observed_mz").append(static_cast<float>(observed_mz));
    ParquetColumn& scores = table.column("additional_scores");
    // The list holds one entry, the main score under its type name, and is null when the score
    // type is empty.
    if (id.getScoreType().empty()) scores.appendNull();
    else
    {
      scores.elements().child(0).append(id.getScoreType());
      scores.elements().child(1).append(static_cast<float>(hit.getScore()));
      scores.elements().endStructRow();
      scores.endListRow();
    }
    const auto accessions = proteinAccessions(hit);
    if (accessions.empty()) table.column("mp_accessions").appendNull();
    else table.column("mp_accessions").appendList(accessions);
    // predicted_rt, cv_params and ion_mobility are always null here, but still appended so their
    // rows stay aligned.
    table.column("predicted_rt").appendNull();
    table.column("reference_file_name").append(reference_file_name);
    table.column("cv_params").appendNull();
    table.column("scan").append(scanOf(id.getSpectrumReference()));
    // A NaN retention time is stored as null rather than as a NaN float.
    if (std::isnan(rt)) table.column("rt").appendNull();
    else table.column("rt").append(static_cast<float>(rt));
    table.column("ion_mobility").appendNull();
  }
} // namespace Zelvor

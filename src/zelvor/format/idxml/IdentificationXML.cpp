/*
 * Reads and writes the identification part of XML documents: search parameters, identification
 * runs with protein hits and protein groups, and peptide identifications with their hits. The
 * parser is driven by element events. startElement and endElement track nesting with in_* flags
 * and point meta_target_ at whichever object the next UserParam should fill. Finished runs are
 * appended to the caller's vector when the run element closes, and each finished peptide
 * identification goes to the sink callback. References such as search_parameters_ref,
 * identification_run_ref and protein hit ids resolve only against elements already seen, so a
 * document must place the referenced elements first. The writer's constructor assigns the SP_, PI_
 * and PH_ ids once, so writeSearchParameters, writeRuns and writePeptide all emit matching
 * references.
 */
#include <zelvor/base/Exception.h>
#include <zelvor/base/StringUtils.h>
#include <zelvor/format/idxml/IdentificationXML.h>
#include <zelvor/format/userparam/UserParamXML.h>
#include <zelvor/format/xml/XMLEscape.h>
#include <zelvor/format/xml/XMLHandler.h>
#include <zelvor/kernel/UserParamNames.h>

#include <algorithm>
#include <limits>
#include <set>
#include <sstream>

namespace Zelvor::Internal
{
  namespace
  {
    // Name prefixes of the UserParams that encode protein groups. The writer appends the group's
    // position, and the parser orders groups by the number that follows the prefix.
    const std::string group_prefix = "protein_group_";
    const std::string indistinguishable_prefix = "indistinguishable_proteins_";

    // Appends ` name="value"` with the value escaped for an attribute. The const char* and
    // std::string overloads forward here, so literals and strings always go through escaping.
    void appendAttribute(std::string& out, std::string_view name, std::string_view value)
    {
      out += ' ';
      out += name;
      out += "=\"";
      XMLEscape::appendAttribute(out, value);
      out += '"';
    }

    void appendAttribute(std::string& out, std::string_view name, const char* value) { appendAttribute(out, name, std::string_view(value)); }

    void appendAttribute(std::string& out, std::string_view name, const std::string& value)
    {
      appendAttribute(out, name, std::string_view(value));
    }

    // Numeric attributes are written without XML escaping.
    void appendAttribute(std::string& out, std::string_view name, double value)
    {
      out += ' ';
      out += name;
      out += "=\"";
      StringUtils::appendToStr(out, value, true);
      out += '"';
    }

    void appendAttribute(std::string& out, std::string_view name, std::int64_t value)
    {
      out += ' ';
      out += name;
      out += "=\"";
      StringUtils::appendToStr(out, value);
      out += '"';
    }

    // Writes the meta values as UserParam children. An empty meta object writes nothing. `skip`
    // omits one key that was already written as an attribute, and the meta object is copied only
    // when that key is actually present.
    void appendUserParams(std::string& out, const MetaInfoInterface& meta, int indent, std::string_view skip = {})
    {
      if (meta.isMetaEmpty()) return;
      std::ostringstream os;
      if (skip.empty() || !meta.metaValueExists(skip)) UserParamXML::write(os, meta, indent);
      else
      {
        MetaInfoInterface copy = meta;
        copy.removeMetaValue(skip);
        UserParamXML::write(os, copy, indent);
      }
      out += os.str();
    }

    // Negative indents clamp to zero tabs.
    std::string tabs(int n) { return std::string(std::size_t(std::max(n, 0)), '\t'); }

    // Percent-encodes spaces so an accession becomes one word of a space-separated list. '%' is
    // encoded too so a literal "%20" survives the round trip: "a%20b" becomes "a%2520b" and
    // decodes back to "a%20b".
    std::string escapeWord(const std::string& word)
    {
      std::string out;
      for (char c : word)
      {
        if (c == ' ') out += "%20";
        else if (c == '%') out += "%25";
        else out += c;
      }
      return out;
    }

    // Scans left to right and consumes three characters on each match. Any other '%' sequence is
    // copied unchanged.
    std::string unescapeWord(std::string_view word)
    {
      std::string out;
      for (std::size_t i = 0; i < word.size(); ++i)
      {
        if (word.substr(i, 3) == "%20")
        {
          out += ' ';
          i += 2;
        }
        else if (word.substr(i, 3) == "%25")
        {
          out += '%';
          i += 2;
        }
        else out += word[i];
      }
      return out;
    }

    // Splits on runs of spaces only, dropping empty pieces: "  a  b " gives {"a","b"}, and empty
    // text gives no words.
    std::vector<std::string> words(std::string_view text)
    {
      std::vector<std::string> result;
      std::size_t i = 0;
      while (i < text.size())
      {
        while (i < text.size() && text[i] == ' ') ++i;
        std::size_t j = i;
        while (j < text.size() && text[j] != ' ') ++j;
        if (j > i) result.emplace_back(text.substr(i, j - i));
        i = j;
      }
      return result;
    }
  } // namespace

  // ---------------------------------------------------------------- parser

  IdentificationXMLParser::IdentificationXMLParser(const XMLHandler& handler, std::vector<ProteinIdentification>& proteins,
                                                   PeptideSink on_peptide)
    : handler_(handler), proteins_(proteins), on_peptide_(std::move(on_peptide))
  {
  }

  // Linear search; the list holds PeptideIdentification plus any names added by the owner.
  bool IdentificationXMLParser::isPeptideElement_(std::string_view name) const
  {
    return std::find(peptide_elements_.begin(), peptide_elements_.end(), name) != peptide_elements_.end();
  }

  // Trims the text before parsing and reports non-numeric text through the handler's fatalError.
  double IdentificationXMLParser::toDouble_(const std::string& text) const
  {
    double value = 0.0;
    if (!StringUtils::tryToDouble(StringUtils::trimView(text), value)) handler_.fatalError("not a number: '" + text + "'");
    return value;
  }

  // A missing or empty attribute yields the fallback, while present non-numeric text is a fatal
  // error.
  double IdentificationXMLParser::number_(const XMLAttributes& attributes, std::string_view name, double fallback) const
  {
    std::string text;
    if (!attributes.valueUTF8(name, text) || text.empty()) return fallback;
    return toDouble_(text);
  }

  // Same rules as number_, for integers.
  std::int64_t IdentificationXMLParser::integer_(const XMLAttributes& attributes, std::string_view name, std::int64_t fallback) const
  {
    std::string text;
    if (!attributes.valueUTF8(name, text) || text.empty()) return fallback;
    std::int64_t value = 0;
    if (!StringUtils::tryToInt64(StringUtils::trimView(text), value)) handler_.fatalError("not an integer: '" + text + "'");
    return value;
  }

  // The order of the checks matters. UserParam comes first because it can appear inside any of
  // these elements, and PeptideHit is tested before the peptide element names.
  bool IdentificationXMLParser::startElement(std::string_view name, const XMLAttributes& attributes)
  {
    if (name == "UserParam")
    {
      // A UserParam outside every identification element is left unconsumed for the owning
      // handler.
      if (!meta_target_) return false;
      auto [key, parsed] = UserParamXML::read(handler_, attributes);
      // Group UserParams count only directly inside ProteinIdentification, not inside a
      // ProteinHit. They are buffered until that element ends so groups can be ordered by index
      // and data arrays attached to existing groups. A key with ':' such as
      // "protein_group_3:ratio" is a data array. A plain key holds the probability followed by the
      // member references.
      if (in_protein_id_ && !in_protein_hit_ &&
          (StringUtils::startsWith(key, group_prefix) || StringUtils::startsWith(key, indistinguishable_prefix)))
      {
        if (key.find(':') != std::string::npos) pending_group_arrays_.emplace_back(std::move(key), DataValue(std::move(parsed)));
        else pending_groups_.emplace_back(key, parsed.toStringVector());
        return true;
      }
      meta_target_->setMetaValue(std::move(key), std::move(parsed));
      return true;
    }
    // PeptideHit is recognised only inside an open peptide element.
    if (name == "PeptideHit" && in_peptide_)
    {
      startPeptideHit_(attributes);
      return true;
    }
    // The run identifier comes from identification_run_ref, which must name the id of a run
    // already started, otherwise from an explicit identifier attribute, otherwise from the most
    // recently started run.
    if (isPeptideElement_(name))
    {
      // Resetting discards anything left from a previous peptide element.
      peptide_ = PeptideIdentification();
      std::string ref;
      if (attributes.valueUTF8("identification_run_ref", ref))
      {
        const auto it = run_ref_identifiers_.find(ref);
        if (it == run_ref_identifiers_.end()) handler_.fatalError("unknown identification_run_ref '" + ref + "'");
        peptide_.setIdentifier(it->second);
      }
      else if (attributes.valueUTF8("identifier", ref)) peptide_.setIdentifier(ref);
      else peptide_.setIdentifier(run_identifier_);
      // higher_score_better defaults to true when absent.
      peptide_.setScoreType(attributes.valueUTF8("score_type"));
      peptide_.setHigherScoreBetter(attributes.boolean("higher_score_better", true));
      peptide_.setSignificanceThreshold(number_(attributes, "significance_threshold", 0.0));
      std::string text;
      // RT and MZ are set only when present, so hasRT and hasMZ stay false otherwise. Unlike
      // number_, a present but empty value is a fatal error.
      if (attributes.valueUTF8("RT", text)) peptide_.setRT(toDouble_(text));
      if (attributes.valueUTF8("MZ", text)) peptide_.setMZ(toDouble_(text));
      if (attributes.valueUTF8("spectrum_reference", text)) peptide_.setSpectrumReference(text);
      if (attributes.valueUTF8("base_name", text)) peptide_.setBaseName(text);
      if (attributes.valueUTF8("experiment_label", text)) peptide_.setExperimentLabel(text);
      // From here UserParams fill the peptide identification until a PeptideHit opens or the
      // element ends.
      meta_target_ = &peptide_;
      in_peptide_ = true;
      return true;
    }
    // A missing rank reads as 0 and missing coverage as COVERAGE_UNKNOWN; the writer omits exactly
    // those values. protein_refs_ maps the element id to the accession for later PeptideHit
    // protein_refs and group members. The map is never cleared, so a later reuse of an id
    // overwrites the earlier entry.
    if (name == "ProteinHit" && in_protein_id_)
    {
      ProteinHit hit;
      hit.setAccession(attributes.valueUTF8("accession"));
      hit.setScore(number_(attributes, "score", 0.0));
      hit.setRank(unsigned(integer_(attributes, "rank", 0)));
      hit.setSequence(attributes.valueUTF8("sequence"));
      hit.setCoverage(number_(attributes, "coverage", ProteinHit::COVERAGE_UNKNOWN));
      protein_refs_[attributes.valueUTF8("id")] = hit.getAccession();
      run_.insertHit(hit);
      // meta_target_ points at the last hit of run_ so this hit's UserParams land on it. The next
      // ProteinHit start or this hit's end reassigns the pointer.
      meta_target_ = &run_.getHits().back();
      in_protein_hit_ = true;
      return true;
    }
    // ProteinIdentification is recognised only inside an IdentificationRun.
    if (name == "ProteinIdentification" && in_run_)
    {
      in_protein_id_ = true;
      run_.setScoreType(attributes.valueUTF8("score_type"));
      run_.setHigherScoreBetter(attributes.boolean("higher_score_better", true));
      run_.setSignificanceThreshold(number_(attributes, "significance_threshold", 0.0));
      meta_target_ = &run_;
      return true;
    }
    // A placeholder run is parsed so that nested peptides get its identifier, but it is not
    // appended to proteins_ at its end.
    if (name == "IdentificationRun")
    {
      run_ = ProteinIdentification();
      in_run_ = true;
      placeholder_ = attributes.boolean("placeholder");
      run_.setSearchEngine(attributes.valueUTF8("search_engine"));
      run_.setSearchEngineVersion(attributes.valueUTF8("search_engine_version"));
      run_.setDateTime(attributes.valueUTF8("date"));
      std::string identifier;
      // Without an identifier the run gets search engine and date joined by '_': engine "X" and
      // date "D" give "X_D".
      if (!attributes.valueUTF8("identifier", identifier)) identifier = run_.getSearchEngine() + "_" + run_.getDateTime();
      run_.setIdentifier(identifier);
      run_identifier_ = identifier;
      std::string id;
      // Recorded so that later peptide elements can refer to this run through
      // identification_run_ref.
      if (attributes.valueUTF8("id", id)) run_ref_identifiers_[id] = identifier;
      std::string ref;
      // The referenced SearchParameters element must already have been parsed, or the reference is
      // a fatal error.
      if (attributes.valueUTF8("search_parameters_ref", ref))
      {
        const auto it = search_parameters_.find(ref);
        if (it == search_parameters_.end()) handler_.fatalError("unknown search_parameters_ref '" + ref + "'");
        run_.setSearchParameters(it->second);
      }
      meta_target_ = &run_;
      return true;
    }
    // Parameters are stored by id; a repeated id resets and replaces the earlier entry.
    if (name == "SearchParameters")
    {
      in_search_parameters_ = true;
      current_parameters_id_ = attributes.valueUTF8("id");
      auto& p = search_parameters_[current_parameters_id_];
      p = ProteinIdentification::SearchParameters();
      p.db = attributes.valueUTF8("db");
      p.db_version = attributes.valueUTF8("db_version");
      p.taxonomy = attributes.valueUTF8("taxonomy");
      p.charges = attributes.valueUTF8("charges");
      // Any mass_type other than "average", including a missing one, reads as monoisotopic.
      p.mass_type = attributes.valueUTF8("mass_type") == "average" ? ProteinIdentification::PeakMassType::AVERAGE
                                                                   : ProteinIdentification::PeakMassType::MONOISOTOPIC;
      p.digestion_enzyme = attributes.valueUTF8("enzyme");
      p.enzyme_term_specificity = attributes.valueUTF8("enzyme_term_specificity");
      p.missed_cleavages = unsigned(integer_(attributes, "missed_cleavages", 0));
      p.precursor_mass_tolerance = number_(attributes, "precursor_peak_tolerance", 0.0);
      p.precursor_mass_tolerance_ppm = attributes.boolean("precursor_peak_tolerance_ppm", false);
      p.fragment_mass_tolerance = number_(attributes, "peak_mass_tolerance", 0.0);
      p.fragment_mass_tolerance_ppm = attributes.boolean("peak_mass_tolerance_ppm", false);
      // A reference into the std::map stays valid while other keys are inserted, so this pointer
      // remains usable for the element's UserParams.
      meta_target_ = &p;
      return true;
    }
    // Modifications are appended to the parameters of the SearchParameters element that is
    // currently open.
    if (in_search_parameters_ && name == "FixedModification")
    {
      search_parameters_[current_parameters_id_].fixed_modifications.push_back(attributes.valueUTF8("name"));
      return true;
    }
    if (in_search_parameters_ && name == "VariableModification")
    {
      search_parameters_[current_parameters_id_].variable_modifications.push_back(attributes.valueUTF8("name"));
      return true;
    }
    // Unrecognised elements fall through to the owning handler.
    return false;
  }

  bool IdentificationXMLParser::endElement(std::string_view name)
  {
    // The finished hit moves into the open peptide identification, and UserParams go back to the
    // peptide.
    if (name == "PeptideHit" && in_peptide_hit_)
    {
      peptide_.getHits().push_back(std::move(hit_));
      hit_ = PeptideHit();
      meta_target_ = &peptide_;
      in_peptide_hit_ = false;
      return true;
    }
    // Any registered peptide element name closes the open peptide, not only the name that opened
    // it.
    if (in_peptide_ && isPeptideElement_(name))
    {
      in_peptide_ = false;
      // Outside a run meta_target_ becomes null, so following UserParams return to the owning
      // handler.
      meta_target_ = in_run_ ? static_cast<MetaInfoInterface*>(&run_) : nullptr;
      // The element name lets the owner tell the kinds of identification elements apart.
      on_peptide_(std::move(peptide_), name);
      peptide_ = PeptideIdentification();
      return true;
    }
    if (name == "ProteinHit" && in_protein_hit_)
    {
      in_protein_hit_ = false;
      meta_target_ = &run_;
      return true;
    }
    if (name == "ProteinIdentification" && in_protein_id_)
    {
      // Groups are resolved here, after every protein hit and group UserParam of this element has
      // been read.
      resolveGroups_();
      in_protein_id_ = false;
      return true;
    }
    if (name == "IdentificationRun" && in_run_)
    {
      // Placeholder runs are dropped here. Every run is reset so the next one starts from
      // defaults.
      if (!placeholder_) proteins_.push_back(std::move(run_));
      run_ = ProteinIdentification();
      in_run_ = false;
      meta_target_ = nullptr;
      return true;
    }
    if (name == "SearchParameters" && in_search_parameters_)
    {
      in_search_parameters_ = false;
      meta_target_ = nullptr;
      return true;
    }
    // Modification end tags are consumed because their start tags were.
    if (in_search_parameters_ && (name == "FixedModification" || name == "VariableModification")) return true;
    // UserParam has no children, so meta_target_ is unchanged since its start tag, and this
    // consumes exactly the end tags whose starts were consumed.
    if (name == "UserParam" && meta_target_) return true;
    return false;
  }

  void IdentificationXMLParser::startPeptideHit_(const XMLAttributes& attributes)
  {
    hit_ = PeptideHit();
    in_peptide_hit_ = true;
    // A hit without a score has none (NaN), not a score of 0 that would read as a q-value of 0.
    hit_.setScore(number_(attributes, "score", std::numeric_limits<double>::quiet_NaN()));
    // Rank and charge default to 0 when absent.
    hit_.setRank(unsigned(integer_(attributes, "rank", 0)));
    hit_.setCharge(int(integer_(attributes, "charge", 0)));
    const std::string sequence = attributes.valueUTF8("sequence");
    try
    {
      hit_.setSequence(AASequence::fromString(sequence));
    }
    catch (const Exception::BaseException& e)
    {
      // A sequence that AASequence cannot parse is reported with its text and the exception
      // message.
      handler_.fatalError("invalid peptide sequence '" + sequence + "': " + e.what());
    }
    std::string refs_text;
    // protein_refs is a space-separated list; aa_before, aa_after, start and end are parallel
    // lists matched by position. Short or missing lists leave the remaining evidence fields at
    // their defaults. For example, protein_refs="PH_0 acc:P%2012" with aa_before="K R" gives the
    // accession of hit PH_0 with 'K', and accession "P 12" with 'R'.
    if (attributes.valueUTF8("protein_refs", refs_text) && !StringUtils::trimView(refs_text).empty())
    {
      const auto refs = words(refs_text);
      const auto before = words(attributes.valueUTF8("aa_before"));
      const auto after = words(attributes.valueUTF8("aa_after"));
      const auto starts = words(attributes.valueUTF8("start"));
      const auto ends = words(attributes.valueUTF8("end"));
      std::vector<PeptideEvidence> evidences;
      evidences.reserve(refs.size());
      for (std::size_t i = 0; i < refs.size(); ++i)
      {
        PeptideEvidence e;
        // The "acc:" prefix marks an accession written directly; the text after its four
        // characters is percent-decoded.
        if (StringUtils::startsWith(refs[i], "acc:")) e.setProteinAccession(unescapeWord(std::string_view(refs[i]).substr(4)));
        else
        {
          // Otherwise the word must be the id of a ProteinHit read earlier in the document.
          const auto it = protein_refs_.find(refs[i]);
          if (it == protein_refs_.end()) handler_.fatalError("unknown protein reference '" + refs[i] + "'");
          e.setProteinAccession(it->second);
        }
        // Only the first character of each word is used.
        if (i < before.size() && !before[i].empty()) e.setAABefore(before[i][0]);
        if (i < after.size() && !after[i].empty()) e.setAAAfter(after[i][0]);
        std::int64_t value = 0;
        // Non-integer start or end entries are skipped silently instead of being fatal.
        if (i < starts.size() && StringUtils::tryToInt64(starts[i], value)) e.setStart(int(value));
        if (i < ends.size() && StringUtils::tryToInt64(ends[i], value)) e.setEnd(int(value));
        evidences.push_back(std::move(e));
      }
      hit_.setPeptideEvidences(std::move(evidences));
    }
    // UserParams now fill this hit until its end tag.
    meta_target_ = &hit_;
  }

  void IdentificationXMLParser::resolveGroups_()
  {
    // The numeric suffix after the prefix orders the groups: keys protein_group_10 and
    // protein_group_2 give indexes 10 and 2, and the std::map yields 2 before 10.
    auto index_of = [](const std::string& key, const std::string& prefix) {
      std::int64_t index = 0;
      StringUtils::tryToInt64(std::string_view(key).substr(prefix.size()), index);
      return index;
    };
    // Keyed by index, so a repeated index replaces the earlier group.
    std::map<std::int64_t, ProteinIdentification::ProteinGroup> groups, indistinguishable;
    for (const auto& [key, items] : pending_groups_)
    {
      ProteinIdentification::ProteinGroup group;
      // The first item is the probability and the rest are members. Members that match a
      // ProteinHit id become that hit's accession, and the others are kept verbatim:
      // ["0.9","PH_0","X"] gives probability 0.9 and the accessions of PH_0 and X.
      if (!items.empty()) group.probability = toDouble_(items[0]);
      for (std::size_t i = 1; i < items.size(); ++i)
      {
        const auto it = protein_refs_.find(items[i]);
        group.accessions.push_back(it == protein_refs_.end() ? items[i] : it->second);
      }
      if (StringUtils::startsWith(key, group_prefix)) groups[index_of(key, group_prefix)] = std::move(group);
      else indistinguishable[index_of(key, indistinguishable_prefix)] = std::move(group);
    }
    for (auto& [key, value] : pending_group_arrays_)
    {
      // "protein_group_3:ratio" splits into group key "protein_group_3", array name "ratio" and
      // index 3.
      const std::size_t colon = key.find(':');
      const std::string group_key = key.substr(0, colon);
      const std::string name = key.substr(colon + 1);
      const bool plain = StringUtils::startsWith(group_key, group_prefix);
      auto& target = plain ? groups : indistinguishable;
      const auto group = target.find(index_of(group_key, plain ? group_prefix : indistinguishable_prefix));
      // Arrays whose group does not exist are dropped, and list types other than int and double
      // are ignored.
      if (group == target.end()) continue;
      if (value.valueType() == ParamValue::INT_LIST)
      {
        const auto values = value.toIntVector();
        DataArrays::IntegerDataArray array(values.begin(), values.end());
        array.setName(name);
        group->second.integer_data_arrays.push_back(std::move(array));
      }
      else if (value.valueType() == ParamValue::DOUBLE_LIST)
      {
        const auto values = value.toDoubleVector();
        DataArrays::FloatDataArray array(values.begin(), values.end());
        array.setName(name);
        group->second.float_data_arrays.push_back(std::move(array));
      }
    }
    // Groups are inserted in ascending index order.
    for (auto& [i, g] : groups) run_.insertProteinGroup(g);
    for (auto& [i, g] : indistinguishable) run_.insertIndistinguishableProteins(g);
    // Cleared so the next ProteinIdentification starts without leftover group entries.
    pending_groups_.clear();
    pending_group_arrays_.clear();
  }

  // ---------------------------------------------------------------- writer

  IdentificationXMLWriter::IdentificationXMLWriter(const std::vector<ProteinIdentification>& proteins) : proteins_(proteins)
  {
    // Search parameters are deduplicated by a linear equality scan. The stored pointers refer into
    // proteins_, so that vector must outlive the writer and stay unchanged. parameters_of_run_[r]
    // = k later becomes the reference "SP_k".
    std::size_t protein_counter = 0;
    for (std::size_t r = 0; r < proteins_.size(); ++r)
    {
      const auto& run = proteins_[r];
      std::size_t k = 0;
      while (k < distinct_parameters_.size() && !(*distinct_parameters_[k] == run.getSearchParameters())) ++k;
      if (k == distinct_parameters_.size()) distinct_parameters_.push_back(&run.getSearchParameters());
      parameters_of_run_.push_back(k);
      std::unordered_map<std::string, std::string> ids;
      // The PH_ counter runs across all runs, so ids are unique in the document: run 0 with two
      // hits gets PH_0 and PH_1, and run 1 starts at PH_2. emplace keeps the first id when an
      // accession repeats within a run.
      for (const auto& hit : run.getHits()) ids.emplace(hit.getAccession(), "PH_" + std::to_string(protein_counter++));
      hit_ids_.push_back(std::move(ids));
      // emplace keeps the first run index when several runs share an identifier.
      run_of_identifier_.emplace(run.getIdentifier(), r);
    }
  }

  // The ids SP_k match parameters_of_run_. The parser resolves search_parameters_ref only against
  // parameters already read, so this output must come before writeRuns.
  void IdentificationXMLWriter::writeSearchParameters(std::string& out, int indent) const
  {
    const std::string pad = tabs(indent);
    for (std::size_t k = 0; k < distinct_parameters_.size(); ++k)
    {
      const auto& p = *distinct_parameters_[k];
      out += pad + "<SearchParameters";
      appendAttribute(out, "id", "SP_" + std::to_string(k));
      appendAttribute(out, "db", p.db);
      appendAttribute(out, "db_version", p.db_version);
      appendAttribute(out, "taxonomy", p.taxonomy);
      appendAttribute(out, "mass_type", p.mass_type == ProteinIdentification::PeakMassType::AVERAGE ? "average" : "monoisotopic");
      appendAttribute(out, "charges", p.charges);
      appendAttribute(out, "enzyme", p.digestion_enzyme);
      // An empty enzyme_term_specificity is omitted rather than written empty.
      if (!p.enzyme_term_specificity.empty()) appendAttribute(out, "enzyme_term_specificity", p.enzyme_term_specificity);
      appendAttribute(out, "missed_cleavages", std::int64_t(p.missed_cleavages));
      appendAttribute(out, "precursor_peak_tolerance", p.precursor_mass_tolerance);
      appendAttribute(out, "precursor_peak_tolerance_ppm", p.precursor_mass_tolerance_ppm ? "true" : "false");
      appendAttribute(out, "peak_mass_tolerance", p.fragment_mass_tolerance);
      appendAttribute(out, "peak_mass_tolerance_ppm", p.fragment_mass_tolerance_ppm ? "true" : "false");
      out += ">\n";
      for (const auto& m : p.fixed_modifications)
      {
        out += pad + "\t<FixedModification";
        appendAttribute(out, "name", m);
        out += "/>\n";
      }
      for (const auto& m : p.variable_modifications)
      {
        out += pad + "\t<VariableModification";
        appendAttribute(out, "name", m);
        out += "/>\n";
      }
      appendUserParams(out, p, indent + 1);
      out += pad + "</SearchParameters>\n";
    }
  }

  namespace
  {
    // Each group becomes one string-list UserParam holding its probability followed by its
    // members. A member becomes its PH id when the accession is a hit of this run, otherwise the
    // accession itself. Groups are named by position g, so reading renumbers them from 0 in this
    // order.
    void writeGroups(std::string& out, const std::vector<ProteinIdentification::ProteinGroup>& groups, const std::string& prefix,
                     const std::unordered_map<std::string, std::string>& ids, const std::string& pad)
    {
      for (std::size_t g = 0; g < groups.size(); ++g)
      {
        std::vector<std::string> items;
        items.push_back(StringUtils::toString(groups[g].probability, true));
        for (const auto& accession : groups[g].accessions)
        {
          const auto it = ids.find(accession);
          items.push_back(it == ids.end() ? accession : it->second);
        }
        std::ostringstream os;
        os << pad << "<UserParam ";
        UserParamXML::writeValueAttributes(os, DataValue(items));
        // Data arrays follow as "<prefix><g>:<name>" lists, which resolveGroups_ splits at the
        // colon.
        os << " name=\"" << prefix << g << "\"/>\n";
        // Per-group data arrays (for example channel ratios) as lists named after the group.
        for (const auto& array : groups[g].integer_data_arrays)
        {
          os << pad << "<UserParam ";
          UserParamXML::writeValueAttributes(os, DataValue(std::vector<int>(array.begin(), array.end())));
          os << " name=\"" << prefix << g << ":" << array.getName() << "\"/>\n";
        }
        for (const auto& array : groups[g].float_data_arrays)
        {
          os << pad << "<UserParam ";
          UserParamXML::writeValueAttributes(os, DataValue(std::vector<double>(array.begin(), array.end())));
          os << " name=\"" << prefix << g << ":" << array.getName() << "\"/>\n";
        }
        out += os.str();
      }
    }
  } // namespace

  void IdentificationXMLWriter::writeRuns(std::string& out, int indent, const PeptideIdentificationList* peptides,
                                          const std::function<void(std::string&)>& flush) const
  {
    const std::string pad = tabs(indent);
    // Peptides are grouped by identifier in input order. An identifier without a run is recorded
    // once, on its first occurrence.
    std::map<std::string, std::vector<const PeptideIdentification*>> peptides_of_run;
    std::vector<std::string> orphans;
    if (peptides)
    {
      for (const auto& id : *peptides)
      {
        auto& list = peptides_of_run[id.getIdentifier()];
        if (list.empty() && !run_of_identifier_.count(id.getIdentifier())) orphans.push_back(id.getIdentifier());
        list.push_back(&id);
      }
    }
    // The buffer is handed to flush once it exceeds 1 MiB (1048576 bytes). The check runs after
    // each protein hit and each peptide, so the buffer can exceed the limit by one element.
    auto maybe_flush = [&] {
      if (flush && out.size() > (1u << 20)) flush(out);
    };
    for (std::size_t r = 0; r < proteins_.size(); ++r)
    {
      const auto& run = proteins_[r];
      out += pad + "<IdentificationRun";
      // PI_r is the id that writePeptide emits as identification_run_ref.
      appendAttribute(out, "id", "PI_" + std::to_string(r));
      appendAttribute(out, "identifier", run.getIdentifier());
      appendAttribute(out, "date", run.getDateTime());
      appendAttribute(out, "search_engine", run.getSearchEngine());
      appendAttribute(out, "search_engine_version", run.getSearchEngineVersion());
      appendAttribute(out, "search_parameters_ref", "SP_" + std::to_string(parameters_of_run_[r]));
      out += ">\n" + pad + "\t<ProteinIdentification";
      appendAttribute(out, "score_type", run.getScoreType());
      appendAttribute(out, "higher_score_better", run.isHigherScoreBetter() ? "true" : "false");
      appendAttribute(out, "significance_threshold", run.getSignificanceThreshold());
      out += ">\n";
      const auto& ids = hit_ids_[r];
      for (const auto& hit : run.getHits())
      {
        out += pad + "\t\t<ProteinHit";
        // at cannot fail here, because the constructor gave every accession of this run an id.
        appendAttribute(out, "id", ids.at(hit.getAccession()));
        appendAttribute(out, "accession", hit.getAccession());
        appendAttribute(out, "score", hit.getScore());
        // Rank 0 and unknown coverage are omitted; the parser restores both as defaults.
        if (hit.getRank() != 0) appendAttribute(out, "rank", std::int64_t(hit.getRank()));
        if (hit.getCoverage() != ProteinHit::COVERAGE_UNKNOWN) appendAttribute(out, "coverage", hit.getCoverage());
        appendAttribute(out, "sequence", hit.getSequence());
        if (hit.isMetaEmpty()) out += "/>\n";
        else
        {
          out += ">\n";
          appendUserParams(out, hit, indent + 3);
          out += pad + "\t\t</ProteinHit>\n";
        }
        maybe_flush();
      }
      // Groups go inside ProteinIdentification and after the hits, the only place where the parser
      // accepts group UserParams.
      writeGroups(out, run.getProteinGroups(), group_prefix, ids, pad + "\t\t");
      writeGroups(out, run.getIndistinguishableProteins(), indistinguishable_prefix, ids, pad + "\t\t");
      appendUserParams(out, run, indent + 2);
      out += pad + "\t</ProteinIdentification>\n";
      // Peptides are nested only in the first run carrying their identifier, so runs sharing it do
      // not repeat them. They are written without a run reference because the parser takes the
      // enclosing run's identifier.
      if (peptides && run_of_identifier_.at(run.getIdentifier()) == r)
      {
        for (const PeptideIdentification* id : peptides_of_run[run.getIdentifier()])
        {
          writePeptide(out, *id, indent + 1, "PeptideIdentification", false);
          maybe_flush();
        }
      }
      out += pad + "</IdentificationRun>\n";
    }
    // Placeholder runs carry only the identifier; the parser gives it to the nested peptides and
    // then discards the run.
    for (const auto& identifier : orphans)
    {
      out += pad + "<IdentificationRun placeholder=\"true\"";
      appendAttribute(out, "identifier", identifier);
      out += ">\n";
      for (const PeptideIdentification* id : peptides_of_run[identifier])
      {
        writePeptide(out, *id, indent + 1, "PeptideIdentification", false);
        maybe_flush();
      }
      out += pad + "</IdentificationRun>\n";
    }
  }

  void IdentificationXMLWriter::writePeptide(std::string& out, const PeptideIdentification& id, int indent, std::string_view element,
                                             bool with_run_reference) const
  {
    const std::string pad = tabs(indent);
    // PH ids come from the run matching the identifier. An unknown run leaves an empty map, so
    // every evidence is written with "acc:".
    const auto run_it = run_of_identifier_.find(id.getIdentifier());
    static const std::unordered_map<std::string, std::string> no_ids;
    const auto& ids = run_it == run_of_identifier_.end() ? no_ids : hit_ids_[run_it->second];
    out += pad + "<";
    out += element;
    // Only peptides written outside a run element need an explicit run reference.
    if (with_run_reference)
    {
      // Identifications of unknown runs keep their identifier through an "identifier" attribute.
      if (run_it != run_of_identifier_.end()) appendAttribute(out, "identification_run_ref", "PI_" + std::to_string(run_it->second));
      else appendAttribute(out, "identifier", id.getIdentifier());
    }
    appendAttribute(out, "score_type", id.getScoreType());
    appendAttribute(out, "higher_score_better", id.isHigherScoreBetter() ? "true" : "false");
    appendAttribute(out, "significance_threshold", id.getSignificanceThreshold());
    if (id.hasRT()) appendAttribute(out, "RT", id.getRT());
    if (id.hasMZ()) appendAttribute(out, "MZ", id.getMZ());
    const DataValue* reference = id.findMetaValue(UserParamNames::SPECTRUM_REFERENCE);
    // A string spectrum reference is written as an attribute and skipped from the UserParams at
    // the end of this method. Any other value type stays a UserParam.
    const bool reference_as_attribute = reference && reference->valueType() == ParamValue::STRING_VALUE;
    if (reference_as_attribute) appendAttribute(out, "spectrum_reference", reference->toText());
    if (!id.getBaseName().empty()) appendAttribute(out, "base_name", id.getBaseName());
    if (!id.getExperimentLabel().empty()) appendAttribute(out, "experiment_label", id.getExperimentLabel());
    out += ">\n";
    for (const auto& hit : id.getHits())
    {
      out += pad + "\t<PeptideHit";
      appendAttribute(out, "score", hit.getScore());
      if (hit.getRank() != 0) appendAttribute(out, "rank", std::int64_t(hit.getRank()));
      appendAttribute(out, "sequence", hit.getSequence().toString());
      appendAttribute(out, "charge", std::int64_t(hit.getCharge()));
      const auto& evidences = hit.getPeptideEvidences();
      if (!evidences.empty())
      {
        // The evidence fields are written as parallel space-separated lists in evidence order,
        // e.g. refs "PH_0 acc:X%20Y".
        std::string refs, before, after, starts, ends;
        for (std::size_t i = 0; i < evidences.size(); ++i)
        {
          const auto& e = evidences[i];
          if (i)
          {
            refs += ' ';
            before += ' ';
            after += ' ';
            starts += ' ';
            ends += ' ';
          }
          const auto it = ids.find(e.getProteinAccession());
          // Accessions without a PH id are percent-encoded so each one stays a single word.
          refs += it == ids.end() ? "acc:" + escapeWord(e.getProteinAccession()) : it->second;
          before += e.getAABefore();
          after += e.getAAAfter();
          StringUtils::appendToStr(starts, std::int64_t(e.getStart()));
          StringUtils::appendToStr(ends, std::int64_t(e.getEnd()));
        }
        appendAttribute(out, "protein_refs", refs);
        appendAttribute(out, "aa_before", before);
        appendAttribute(out, "aa_after", after);
        appendAttribute(out, "start", starts);
        appendAttribute(out, "end", ends);
      }
      if (hit.isMetaEmpty())
      {
        out += "/>\n";
        continue;
      }
      out += ">\n";
      appendUserParams(out, hit, indent + 2);
      out += pad + "\t</PeptideHit>\n";
    }
    // The spectrum reference is skipped only when it already went out as an attribute.
    appendUserParams(out, id, indent + 1, reference_as_attribute ? std::string_view(UserParamNames::SPECTRUM_REFERENCE) : std::string_view());
    out += pad + "</";
    out += element;
    out += ">\n";
  }
} // namespace Zelvor::Internal

#include <zelvor/base/AtomicFileWriter.h>
#include <zelvor/base/Exception.h>
#include <zelvor/base/StringUtils.h>
#include <zelvor/format/idxml/IdXMLFile.h>
#include <zelvor/format/userparam/UserParamXML.h>
#include <zelvor/format/xml/XMLEscape.h>
#include <zelvor/format/xml/XMLHandler.h>
#include <zelvor/kernel/UserParamNames.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <sstream>
#include <unordered_map>

namespace Zelvor
{
  namespace
  {
    using Internal::XMLAttributes;

    const std::string group_prefix = "protein_group_";
    const std::string indistinguishable_prefix = "indistinguishable_proteins_";

    void appendDouble(std::string& out, double value) { StringUtils::appendToStr(out, value, true); }

    void appendAttribute(std::string& out, std::string_view name, std::string_view value)
    {
      out += ' ';
      out += name;
      out += "=\"";
      XMLEscape::appendAttribute(out, value);
      out += '"';
    }

    void appendAttribute(std::string& out, std::string_view name, double value)
    {
      out += ' ';
      out += name;
      out += "=\"";
      appendDouble(out, value);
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

    std::string userParams(const MetaInfoInterface& meta, int indent, const std::set<std::string>& skip = {})
    {
      if (meta.isMetaEmpty()) return {};
      std::ostringstream os;
      if (skip.empty())
      {
        UserParamXML::write(os, meta, indent);
        return os.str();
      }
      MetaInfoInterface copy = meta;
      for (const auto& key : skip) copy.removeMetaValue(key);
      UserParamXML::write(os, copy, indent);
      return os.str();
    }

    char charOf(const std::string& text, char fallback)
    {
      return text.empty() ? fallback : text[0];
    }

    class IdXMLHandler : public Internal::XMLHandler
    {
    public:
      IdXMLHandler(const std::string& filename, std::vector<ProteinIdentification>& proteins, PeptideIdentificationList& peptides)
        : XMLHandler(filename, "1.5"), proteins_(proteins), peptides_(peptides)
      {
      }

      bool tryOnStartElementUTF8(std::string_view name, const XMLAttributes& attributes) override
      {
        if (name == "UserParam")
        {
          if (!meta_target_) return true;
          std::string key, type, value;
          attributes.valueUTF8("name", key);
          attributes.valueUTF8("type", type);
          attributes.valueUTF8("value", value);
          if (in_protein_id_ && !in_protein_hit_ &&
              (StringUtils::startsWith(key, group_prefix) || StringUtils::startsWith(key, indistinguishable_prefix)))
          {
            pending_groups_.emplace_back(key, UserParamXML::parse(type, value).toStringVector());
            return true;
          }
          DataValue parsed;
          try
          {
            parsed = UserParamXML::parse(type, value);
          }
          catch (const Exception::BaseException& e)
          {
            fatalError("invalid value of UserParam '" + key + "': " + e.what());
          }
          std::string unit;
          if (attributes.valueUTF8("unitAccession", unit) && !unit.empty()) parsed.setUnitAccession(unit);
          meta_target_->setMetaValue(std::move(key), std::move(parsed));
          return true;
        }
        if (name == "PeptideHit")
        {
          startPeptideHit_(attributes);
          return true;
        }
        if (name == "PeptideIdentification")
        {
          peptide_ = PeptideIdentification();
          peptide_.setIdentifier(run_identifier_);
          peptide_.setScoreType(attributes.valueUTF8("score_type"));
          peptide_.setHigherScoreBetter(boolean_(attributes, "higher_score_better", true));
          peptide_.setSignificanceThreshold(number_(attributes, "significance_threshold", 0.0));
          std::string text;
          if (attributes.valueUTF8("RT", text)) peptide_.setRT(toDouble_(text));
          if (attributes.valueUTF8("MZ", text)) peptide_.setMZ(toDouble_(text));
          if (attributes.valueUTF8("spectrum_reference", text)) peptide_.setSpectrumReference(text);
          if (attributes.valueUTF8("base_name", text)) peptide_.setBaseName(text);
          if (attributes.valueUTF8("experiment_label", text)) peptide_.setExperimentLabel(text);
          meta_target_ = &peptide_;
          return true;
        }
        if (name == "ProteinHit")
        {
          ProteinHit hit;
          hit.setAccession(attributes.valueUTF8("accession"));
          hit.setScore(number_(attributes, "score", 0.0));
          hit.setRank(unsigned(integer_(attributes, "rank", 0)));
          hit.setSequence(attributes.valueUTF8("sequence"));
          hit.setCoverage(number_(attributes, "coverage", ProteinHit::COVERAGE_UNKNOWN));
          std::string id = attributes.valueUTF8("id");
          protein_refs_[id] = hit.getAccession();
          run_.insertHit(hit);
          meta_target_ = &run_.getHits().back();
          in_protein_hit_ = true;
          return true;
        }
        if (name == "ProteinIdentification")
        {
          in_protein_id_ = true;
          run_.setScoreType(attributes.valueUTF8("score_type"));
          run_.setHigherScoreBetter(boolean_(attributes, "higher_score_better", true));
          run_.setSignificanceThreshold(number_(attributes, "significance_threshold", 0.0));
          meta_target_ = &run_;
          return true;
        }
        if (name == "IdentificationRun")
        {
          run_ = ProteinIdentification();
          placeholder_ = attributes.valueUTF8("placeholder") == "true";
          run_.setSearchEngine(attributes.valueUTF8("search_engine"));
          run_.setSearchEngineVersion(attributes.valueUTF8("search_engine_version"));
          run_.setDateTime(attributes.valueUTF8("date"));
          std::string identifier;
          if (!attributes.valueUTF8("identifier", identifier))
          {
            identifier = run_.getSearchEngine() + "_" + run_.getDateTime();
          }
          run_.setIdentifier(identifier);
          run_identifier_ = identifier;
          std::string ref;
          if (attributes.valueUTF8("search_parameters_ref", ref))
          {
            const auto it = search_parameters_.find(ref);
            if (it == search_parameters_.end()) fatalError("unknown search_parameters_ref '" + ref + "'");
            run_.setSearchParameters(it->second);
          }
          meta_target_ = &run_;
          return true;
        }
        if (name == "SearchParameters")
        {
          current_parameters_id_ = attributes.valueUTF8("id");
          auto& p = search_parameters_[current_parameters_id_];
          p = ProteinIdentification::SearchParameters();
          p.db = attributes.valueUTF8("db");
          p.db_version = attributes.valueUTF8("db_version");
          p.taxonomy = attributes.valueUTF8("taxonomy");
          p.charges = attributes.valueUTF8("charges");
          p.mass_type = attributes.valueUTF8("mass_type") == "average" ? ProteinIdentification::PeakMassType::AVERAGE
                                                                       : ProteinIdentification::PeakMassType::MONOISOTOPIC;
          p.digestion_enzyme = attributes.valueUTF8("enzyme");
          p.enzyme_term_specificity = attributes.valueUTF8("enzyme_term_specificity");
          p.missed_cleavages = unsigned(integer_(attributes, "missed_cleavages", 0));
          p.precursor_mass_tolerance = number_(attributes, "precursor_peak_tolerance", 0.0);
          p.precursor_mass_tolerance_ppm = boolean_(attributes, "precursor_peak_tolerance_ppm", false);
          p.fragment_mass_tolerance = number_(attributes, "peak_mass_tolerance", 0.0);
          p.fragment_mass_tolerance_ppm = boolean_(attributes, "peak_mass_tolerance_ppm", false);
          meta_target_ = &p;
          return true;
        }
        if (name == "FixedModification")
        {
          search_parameters_[current_parameters_id_].fixed_modifications.push_back(attributes.valueUTF8("name"));
          return true;
        }
        if (name == "VariableModification")
        {
          search_parameters_[current_parameters_id_].variable_modifications.push_back(attributes.valueUTF8("name"));
          return true;
        }
        if (name == "IdXML") return true;
        return true; // unknown elements are ignored
      }

      bool tryOnEndElementUTF8(std::string_view name) override
      {
        if (name == "PeptideHit")
        {
          peptide_.getHits().push_back(std::move(hit_));
          hit_ = PeptideHit();
          meta_target_ = &peptide_;
        }
        else if (name == "PeptideIdentification")
        {
          peptides_.push_back(std::move(peptide_));
          peptide_ = PeptideIdentification();
          meta_target_ = &run_;
        }
        else if (name == "ProteinHit")
        {
          in_protein_hit_ = false;
          meta_target_ = &run_;
        }
        else if (name == "ProteinIdentification")
        {
          resolveGroups_();
          in_protein_id_ = false;
        }
        else if (name == "IdentificationRun")
        {
          if (!placeholder_) proteins_.push_back(std::move(run_));
          run_ = ProteinIdentification();
          meta_target_ = nullptr;
        }
        else if (name == "SearchParameters")
        {
          meta_target_ = nullptr;
        }
        return true;
      }

      bool tryOnCharactersUTF8(std::string_view) override { return true; }

    private:
      void startPeptideHit_(const XMLAttributes& attributes)
      {
        hit_ = PeptideHit();
        hit_.setScore(number_(attributes, "score", 0.0));
        hit_.setRank(unsigned(integer_(attributes, "rank", 0)));
        hit_.setCharge(int(integer_(attributes, "charge", 0)));
        const std::string sequence = attributes.valueUTF8("sequence");
        try
        {
          hit_.setSequence(AASequence::fromString(sequence));
        }
        catch (const Exception::BaseException& e)
        {
          fatalError("invalid peptide sequence '" + sequence + "': " + e.what());
        }
        std::string refs_text;
        if (attributes.valueUTF8("protein_refs", refs_text) && !StringUtils::trimView(refs_text).empty())
        {
          const auto refs = words_(refs_text);
          const auto before = words_(attributes.valueUTF8("aa_before"));
          const auto after = words_(attributes.valueUTF8("aa_after"));
          const auto starts = words_(attributes.valueUTF8("start"));
          const auto ends = words_(attributes.valueUTF8("end"));
          std::vector<PeptideEvidence> evidences;
          evidences.reserve(refs.size());
          for (std::size_t i = 0; i < refs.size(); ++i)
          {
            PeptideEvidence e;
            if (StringUtils::startsWith(refs[i], "acc:")) e.setProteinAccession(unescapeWord_(refs[i].substr(4)));
            else
            {
              const auto it = protein_refs_.find(refs[i]);
              if (it == protein_refs_.end()) fatalError("unknown protein reference '" + refs[i] + "'");
              e.setProteinAccession(it->second);
            }
            if (i < before.size()) e.setAABefore(charOf(before[i], PeptideEvidence::UNKNOWN_AA));
            if (i < after.size()) e.setAAAfter(charOf(after[i], PeptideEvidence::UNKNOWN_AA));
            if (i < starts.size()) e.setStart(int(StringUtils::toInt64(starts[i])));
            if (i < ends.size()) e.setEnd(int(StringUtils::toInt64(ends[i])));
            evidences.push_back(std::move(e));
          }
          hit_.setPeptideEvidences(std::move(evidences));
        }
        meta_target_ = &hit_;
      }

      void resolveGroups_()
      {
        auto index_of = [](const std::string& key, const std::string& prefix) {
          std::int64_t index = 0;
          StringUtils::tryToInt64(std::string_view(key).substr(prefix.size()), index);
          return index;
        };
        std::map<std::int64_t, ProteinIdentification::ProteinGroup> groups, indistinguishable;
        for (const auto& [key, items] : pending_groups_)
        {
          const bool is_group = StringUtils::startsWith(key, group_prefix);
          ProteinIdentification::ProteinGroup group;
          if (!items.empty()) group.probability = toDouble_(items[0]);
          for (std::size_t i = 1; i < items.size(); ++i)
          {
            const auto it = protein_refs_.find(items[i]);
            group.accessions.push_back(it == protein_refs_.end() ? items[i] : it->second);
          }
          if (is_group) groups[index_of(key, group_prefix)] = std::move(group);
          else indistinguishable[index_of(key, indistinguishable_prefix)] = std::move(group);
        }
        for (auto& [i, g] : groups) run_.insertProteinGroup(g);
        for (auto& [i, g] : indistinguishable) run_.insertIndistinguishableProteins(g);
        pending_groups_.clear();
      }

      static std::vector<std::string> words_(std::string_view text)
      {
        std::vector<std::string> words;
        std::size_t i = 0;
        while (i < text.size())
        {
          while (i < text.size() && text[i] == ' ') ++i;
          std::size_t j = i;
          while (j < text.size() && text[j] != ' ') ++j;
          if (j > i) words.emplace_back(text.substr(i, j - i));
          i = j;
        }
        return words;
      }

      static std::string unescapeWord_(std::string_view word)
      {
        // Blanks inside "acc:" references are written as "%20", percent signs as "%25".
        std::string out;
        for (std::size_t i = 0; i < word.size(); ++i)
        {
          if (word[i] == '%' && i + 2 < word.size() + 0 && word.substr(i, 3) == "%20") { out += ' '; i += 2; }
          else if (word[i] == '%' && word.substr(i, 3) == "%25") { out += '%'; i += 2; }
          else out += word[i];
        }
        return out;
      }

      double toDouble_(const std::string& text) const
      {
        double value = 0.0;
        if (!StringUtils::tryToDouble(StringUtils::trimView(text), value)) fatalError("not a number: '" + text + "'");
        return value;
      }

      double number_(const XMLAttributes& attributes, std::string_view name, double fallback) const
      {
        std::string text;
        if (!attributes.valueUTF8(name, text) || text.empty()) return fallback;
        return toDouble_(text);
      }

      std::int64_t integer_(const XMLAttributes& attributes, std::string_view name, std::int64_t fallback) const
      {
        std::string text;
        if (!attributes.valueUTF8(name, text) || text.empty()) return fallback;
        std::int64_t value = 0;
        if (!StringUtils::tryToInt64(StringUtils::trimView(text), value)) fatalError("not an integer: '" + text + "'");
        return value;
      }

      static bool boolean_(const XMLAttributes& attributes, std::string_view name, bool fallback)
      {
        std::string text;
        if (!attributes.valueUTF8(name, text)) return fallback;
        return text == "true" || text == "1";
      }

      std::vector<ProteinIdentification>& proteins_;
      PeptideIdentificationList& peptides_;
      std::map<std::string, ProteinIdentification::SearchParameters> search_parameters_;
      std::string current_parameters_id_;
      ProteinIdentification run_;
      std::string run_identifier_;
      bool placeholder_ = false;
      bool in_protein_id_ = false;
      bool in_protein_hit_ = false;
      std::unordered_map<std::string, std::string> protein_refs_;
      std::vector<std::pair<std::string, std::vector<std::string>>> pending_groups_;
      PeptideIdentification peptide_;
      PeptideHit hit_;
      MetaInfoInterface* meta_target_ = nullptr;
    };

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

    std::string aaText(char c) { return std::string(1, c); }

    void writeSearchParameters(std::string& out, const ProteinIdentification::SearchParameters& p, const std::string& id)
    {
      out += "\t<SearchParameters";
      appendAttribute(out, "id", id);
      appendAttribute(out, "db", p.db);
      appendAttribute(out, "db_version", p.db_version);
      appendAttribute(out, "taxonomy", p.taxonomy);
      appendAttribute(out, "mass_type", p.mass_type == ProteinIdentification::PeakMassType::AVERAGE ? "average" : "monoisotopic");
      appendAttribute(out, "charges", p.charges);
      appendAttribute(out, "enzyme", p.digestion_enzyme);
      if (!p.enzyme_term_specificity.empty()) appendAttribute(out, "enzyme_term_specificity", p.enzyme_term_specificity);
      appendAttribute(out, "missed_cleavages", std::int64_t(p.missed_cleavages));
      appendAttribute(out, "precursor_peak_tolerance", p.precursor_mass_tolerance);
      appendAttribute(out, "precursor_peak_tolerance_ppm", p.precursor_mass_tolerance_ppm ? "true" : "false");
      appendAttribute(out, "peak_mass_tolerance", p.fragment_mass_tolerance);
      appendAttribute(out, "peak_mass_tolerance_ppm", p.fragment_mass_tolerance_ppm ? "true" : "false");
      out += ">\n";
      for (const auto& m : p.fixed_modifications)
      {
        out += "\t\t<FixedModification";
        appendAttribute(out, "name", m);
        out += "/>\n";
      }
      for (const auto& m : p.variable_modifications)
      {
        out += "\t\t<VariableModification";
        appendAttribute(out, "name", m);
        out += "/>\n";
      }
      out += userParams(p, 2);
      out += "\t</SearchParameters>\n";
    }

    void writeGroups(std::string& out, const std::vector<ProteinIdentification::ProteinGroup>& groups, const std::string& prefix,
                     const std::unordered_map<std::string, std::string>& ids)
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
        os << "\t\t\t<UserParam ";
        UserParamXML::writeValueAttributes(os, DataValue(items));
        os << " name=\"" << prefix << g << "\"/>\n";
        out += os.str();
      }
    }

    void writePeptide(std::string& out, const PeptideIdentification& id, const std::unordered_map<std::string, std::string>& ids)
    {
      out += "\t\t<PeptideIdentification";
      appendAttribute(out, "score_type", id.getScoreType());
      appendAttribute(out, "higher_score_better", id.isHigherScoreBetter() ? "true" : "false");
      appendAttribute(out, "significance_threshold", id.getSignificanceThreshold());
      if (id.hasRT()) appendAttribute(out, "RT", id.getRT());
      if (id.hasMZ()) appendAttribute(out, "MZ", id.getMZ());
      const DataValue* reference = id.findMetaValue(UserParamNames::SPECTRUM_REFERENCE);
      const bool reference_as_attribute = reference && reference->valueType() == ParamValue::STRING_VALUE;
      if (reference_as_attribute) appendAttribute(out, "spectrum_reference", reference->toText());
      if (!id.getBaseName().empty()) appendAttribute(out, "base_name", id.getBaseName());
      if (!id.getExperimentLabel().empty()) appendAttribute(out, "experiment_label", id.getExperimentLabel());
      out += ">\n";
      for (const auto& hit : id.getHits())
      {
        out += "\t\t\t<PeptideHit";
        appendAttribute(out, "score", hit.getScore());
        if (hit.getRank() != 0) appendAttribute(out, "rank", std::int64_t(hit.getRank()));
        appendAttribute(out, "sequence", hit.getSequence().toString());
        appendAttribute(out, "charge", std::int64_t(hit.getCharge()));
        const auto& evidences = hit.getPeptideEvidences();
        if (!evidences.empty())
        {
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
            refs += it == ids.end() ? "acc:" + escapeWord(e.getProteinAccession()) : it->second;
            before += aaText(e.getAABefore());
            after += aaText(e.getAAAfter());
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
        out += userParams(hit, 4);
        out += "\t\t\t</PeptideHit>\n";
      }
      out += reference_as_attribute ? userParams(id, 3, {UserParamNames::SPECTRUM_REFERENCE}) : userParams(id, 3);
      out += "\t\t</PeptideIdentification>\n";
    }
  } // namespace

  IdXMLFile::IdXMLFile() : XMLFile("", "1.5") {}

  void IdXMLFile::load(const std::string& filename, std::vector<ProteinIdentification>& protein_ids, PeptideIdentificationList& peptide_ids)
  {
    protein_ids.clear();
    peptide_ids.clear();
    IdXMLHandler handler(filename, protein_ids, peptide_ids);
    parse_(filename, &handler);
  }

  void IdXMLFile::store(const std::string& filename, const std::vector<ProteinIdentification>& protein_ids,
                        const PeptideIdentificationList& peptide_ids)
  {
    AtomicFileWriter file(filename);
    std::ostream& os = file.stream();
    std::string out;
    out.reserve(1 << 16);
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<IdXML version=\"1.5\">\n";

    // Identical search parameters are written once.
    std::vector<const ProteinIdentification::SearchParameters*> distinct;
    std::vector<std::size_t> parameters_of_run;
    for (const auto& run : protein_ids)
    {
      std::size_t k = 0;
      while (k < distinct.size() && !(*distinct[k] == run.getSearchParameters())) ++k;
      if (k == distinct.size()) distinct.push_back(&run.getSearchParameters());
      parameters_of_run.push_back(k);
    }
    for (std::size_t k = 0; k < distinct.size(); ++k) writeSearchParameters(out, *distinct[k], "SP_" + std::to_string(k));
    os << out;
    out.clear();

    // Identifications by run identifier, keeping their order.
    std::map<std::string, std::vector<const PeptideIdentification*>> peptides_of_run;
    std::set<std::string> run_identifiers;
    for (const auto& run : protein_ids) run_identifiers.insert(run.getIdentifier());
    std::vector<std::string> orphan_identifiers;
    for (const auto& id : peptide_ids)
    {
      auto& list = peptides_of_run[id.getIdentifier()];
      if (list.empty() && !run_identifiers.count(id.getIdentifier())) orphan_identifiers.push_back(id.getIdentifier());
      list.push_back(&id);
    }

    std::size_t protein_counter = 0;
    std::set<std::string> written_identifiers;
    for (std::size_t r = 0; r < protein_ids.size(); ++r)
    {
      const auto& run = protein_ids[r];
      out += "\t<IdentificationRun";
      appendAttribute(out, "identifier", run.getIdentifier());
      appendAttribute(out, "date", run.getDateTime());
      appendAttribute(out, "search_engine", run.getSearchEngine());
      appendAttribute(out, "search_engine_version", run.getSearchEngineVersion());
      appendAttribute(out, "search_parameters_ref", "SP_" + std::to_string(parameters_of_run[r]));
      out += ">\n\t\t<ProteinIdentification";
      appendAttribute(out, "score_type", run.getScoreType());
      appendAttribute(out, "higher_score_better", run.isHigherScoreBetter() ? "true" : "false");
      appendAttribute(out, "significance_threshold", run.getSignificanceThreshold());
      out += ">\n";
      std::unordered_map<std::string, std::string> ids;
      for (const auto& hit : run.getHits())
      {
        const std::string id = "PH_" + std::to_string(protein_counter++);
        ids.emplace(hit.getAccession(), id);
        out += "\t\t\t<ProteinHit";
        appendAttribute(out, "id", id);
        appendAttribute(out, "accession", hit.getAccession());
        appendAttribute(out, "score", hit.getScore());
        if (hit.getRank() != 0) appendAttribute(out, "rank", std::int64_t(hit.getRank()));
        if (hit.getCoverage() != ProteinHit::COVERAGE_UNKNOWN) appendAttribute(out, "coverage", hit.getCoverage());
        appendAttribute(out, "sequence", hit.getSequence());
        if (hit.isMetaEmpty()) out += "/>\n";
        else
        {
          out += ">\n" + userParams(hit, 4) + "\t\t\t</ProteinHit>\n";
        }
      }
      writeGroups(out, run.getProteinGroups(), group_prefix, ids);
      writeGroups(out, run.getIndistinguishableProteins(), indistinguishable_prefix, ids);
      out += userParams(run, 3);
      out += "\t\t</ProteinIdentification>\n";
      // Identifications are written with the first run of their identifier.
      if (written_identifiers.insert(run.getIdentifier()).second)
      {
        for (const PeptideIdentification* id : peptides_of_run[run.getIdentifier()])
        {
          writePeptide(out, *id, ids);
          if (out.size() > (1 << 20))
          {
            os << out;
            out.clear();
          }
        }
      }
      out += "\t</IdentificationRun>\n";
      os << out;
      out.clear();
    }
    for (const auto& identifier : orphan_identifiers)
    {
      out += "\t<IdentificationRun placeholder=\"true\"";
      appendAttribute(out, "identifier", identifier);
      out += ">\n";
      for (const PeptideIdentification* id : peptides_of_run[identifier])
      {
        writePeptide(out, *id, {});
        if (out.size() > (1 << 20))
        {
          os << out;
          out.clear();
        }
      }
      out += "\t</IdentificationRun>\n";
    }
    out += "</IdXML>\n";
    os << out;
    file.commit();
  }
} // namespace Zelvor

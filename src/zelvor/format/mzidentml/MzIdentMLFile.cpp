/*
 * Reads an mzIdentML document in one streaming pass into protein and peptide identification lists.
 * MzIdentMLHandler receives start, character and end events. Start events either record attributes
 * into id-keyed tables (peptides, evidences, database sequences, protocols, searches, software,
 * databases, spectra) or open the result, item, modification or hypothesis being built, and param_
 * routes each cvParam or userParam to whichever of those is open. Each SpectrumIdentificationItem
 * is resolved when it closes, so the Peptide, PeptideEvidence and DBSequence elements it names
 * must already have been read. When the root element closes, assemble_ turns searches into runs,
 * adds protein hits and ambiguity groups, and stamps each identification with its run identifier.
 */
#include <zelvor/base/Exception.h>
#include <zelvor/base/StringUtils.h>
#include <zelvor/format/mzidentml/MzIdentMLFile.h>
#include <zelvor/format/xml/XMLHandler.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <unordered_map>

namespace Zelvor
{
  namespace
  {
    using Internal::XMLAttributes;

    // Main scores in order of preference: (accession, name, higher is better).
    struct ScoreKind
    {
      const char* accession;
      const char* name;
      bool higher_better;
    };
    // endItem_ walks this table front to back and, for each entry, takes the first item param that
    // matches by accession or by name and parses as a number. The order here therefore decides
    // between scores, not their order in the file: an item carrying both MS-GF:RawScore and
    // MS-GF:SpecEValue gets SpecEValue, because it comes earlier.
    constexpr ScoreKind known_scores[] = {
      {"MS:1002257", "Comet:expectation value", false}, {"MS:1001330", "X!Tandem:expect", false},
      {"MS:1001328", "OMSSA:evalue", false},            {"MS:1001172", "Mascot:expectation value", false},
      {"MS:1002052", "MS-GF:SpecEValue", false},        {"MS:1002053", "MS-GF:EValue", false},
      {"MS:1001159", "SEQUEST:expectation value", false}, {"MS:1001171", "Mascot:score", true},
      {"MS:1001155", "SEQUEST:xcorr", true},            {"MS:1002252", "Comet:xcorr", true},
      {"MS:1002049", "MS-GF:RawScore", true},           {"MS:1001491", "percolator:Q value", false},
      {"MS:1001493", "percolator:PEP", false},          {"MS:1002354", "PSM-level q-value", false},
      {"MS:1002466", "PeptideShaker PSM score", true},  {"MS:1001950", "PEAKS:peptideScore", true},
      {"MS:1002044", "ProteinProspector:score", true},  {"MS:1001419", "SpectraST:discriminant score F", true},
    };

    // Guesses score orientation for scores not in known_scores by substring match on the
    // lowercased name, so "My E-Value" or "combined q-value" count as lower-is-better. Any name
    // without one of these words counts as higher-is-better.
    bool lowerIsBetterByName(const std::string& name)
    {
      const std::string lower = StringUtils::toLower(name);
      for (const char* word : {"expect", "e-value", "evalue", "q-value", "q value", "qvalue", "pep", "p-value", "pvalue", "fdr"})
        if (lower.find(word) != std::string::npos) return true;
      return false;
    }

    // One Peptide element, keyed by its id in peptide_entries_. The residues come from
    // PeptideSequence and the modifications from its Modification children.
    struct PeptideEntry
    {
      std::string sequence;
      struct Mod
      {
        std::int64_t location = -1; // -1: not given (read as the N-terminus)
        double delta = std::nan("");
        std::string unimod; // "UNIMOD:35"
        std::string name;
      };
      // Kept in file order. Several modifications at one location are all kept and appear side by
      // side in text.
      std::vector<Mod> mods;
      std::string text; // AASequence notation, built on first use
    };

    // One PeptideEvidence, keyed by its id; db_ref must name a DBSequence by the time an item that
    // uses it closes.
    struct EvidenceEntry
    {
      std::string db_ref;
      std::string peptide_ref;
      // 0-based after reading, because the file's 1-based value has 1 subtracted; it stays
      // UNKNOWN_POSITION when the attribute is absent.
      int start = PeptideEvidence::UNKNOWN_POSITION;
      int end = PeptideEvidence::UNKNOWN_POSITION;
      // Set by flank_: '-' becomes the terminal marker, an absent value UNKNOWN_AA, anything else
      // its first character.
      char pre = PeptideEvidence::UNKNOWN_AA;
      char post = PeptideEvidence::UNKNOWN_AA;
      bool decoy = false;
    };

    struct DBSequenceEntry
    {
      std::string accession;
      std::string sequence;
      std::string description;
    };

    struct SearchEntry // a SpectrumIdentification
    {
      std::string id, protocol_ref, list_ref, date;
      // One spectrum reference and one database reference per InputSpectra or SearchDatabaseRef
      // child, in file order.
      std::vector<std::string> spectra_refs, database_refs;
    };

    // Filled while its SpectrumIdentificationProtocol is open, through current_protocol_;
    // assemble_ copies parameters into each run whose search names it.
    struct ProtocolEntry
    {
      std::string software_ref;
      ProteinIdentification::SearchParameters parameters;
    };

    class MzIdentMLHandler : public Internal::XMLHandler
    {
    public:
      // The output vectors are held by reference; identifications are appended as their results
      // close, and runs only when the root element closes.
      MzIdentMLHandler(const std::string& filename, std::vector<ProteinIdentification>& proteins, PeptideIdentificationList& peptides)
        : XMLHandler(filename, "1.2"), proteins_(proteins), peptides_(peptides)
      {
      }

      // Dispatches on the local name of each start tag and always returns true; errors are raised
      // through fatalError instead.
      bool tryOnStartElementUTF8(std::string_view qname, const XMLAttributes& a) override
      {
        const std::string_view name = localName_(qname);
        // Character data is collected per element, so text before a child start tag is dropped and
        // PeptideSequence or Seq hold only their own text.
        text_.clear();
        // path_ holds the open element names including this one, which param_ uses to find a
        // param's parent.
        path_.emplace_back(name);
        if (name == "cvParam" || name == "userParam") param_(name == "cvParam", a);
        else if (name == "SpectrumIdentificationItem") startItem_(a);
        else if (name == "SpectrumIdentificationResult") startResult_(a);
        else if (name == "PeptideEvidenceRef")
        {
          // Evidence references are only gathered for the item being built.
          if (in_item_) item_evidences_.push_back(a.valueUTF8("peptideEvidence_ref"));
        }
        else if (name == "SpectrumIdentificationList") current_list_ = a.valueUTF8("id");
        else if (name == "Peptide")
        {
          // operator[] creates the entry if needed; the pointer stays valid while more peptides
          // are inserted, since unordered_map never moves its elements.
          current_peptide_ = &peptide_entries_[a.valueUTF8("id")];
        }
        else if (name == "Modification" && current_peptide_)
        {
          PeptideEntry::Mod mod;
          mod.location = integer_(a, "location", -1);
          std::string delta;
          // An absent location leaves -1 (read as the N-terminus); a location attribute that is
          // present but yields -1 becomes -2, which peptideText_ treats as out of range.
          if (mod.location == -1 && a.valueUTF8("location", delta)) mod.location = -2; // an explicit -1 is out of range
          // delta was the output buffer of the location probe above, so it is emptied before the
          // mass delta is read into it.
          delta.clear();
          if (a.valueUTF8("monoisotopicMassDelta", delta)) mod.delta = number_(delta);
          current_peptide_->mods.push_back(mod);
          in_modification_ = true;
        }
        else if (name == "PeptideEvidence")
        {
          EvidenceEntry e;
          e.db_ref = a.valueUTF8("dBSequence_ref");
          e.peptide_ref = a.valueUTF8("peptide_ref");
          // 1-based file position to 0-based: start="1" gives 0, start="12" gives 11.
          if (a.has("start")) e.start = int(integer_(a, "start", 0)) - 1;
          if (a.has("end")) e.end = int(integer_(a, "end", 0)) - 1;
          e.pre = flank_(a.valueUTF8("pre"), PeptideEvidence::N_TERMINAL_AA);
          e.post = flank_(a.valueUTF8("post"), PeptideEvidence::C_TERMINAL_AA);
          e.decoy = a.boolean("isDecoy");
          // A repeated id replaces the earlier evidence.
          evidence_entries_[a.valueUTF8("id")] = std::move(e);
        }
        else if (name == "DBSequence")
        {
          // Like current_peptide_, this pointer into an unordered_map stays valid across later
          // insertions; the sequence and description arrive from children.
          current_db_ = &db_entries_[a.valueUTF8("id")];
          current_db_->accession = a.valueUTF8("accession");
        }
        else if (name == "AnalysisSoftware")
        {
          current_software_ = a.valueUTF8("id");
          // The name attribute is a first guess; a SoftwareName child param overwrites it in
          // param_.
          software_names_[current_software_] = a.valueUTF8("name");
          software_versions_[current_software_] = a.valueUTF8("version");
        }
        else if (name == "SpectrumIdentification")
        {
          // Later InputSpectra and SearchDatabaseRef start tags append to this last search while
          // in_search_ is set.
          searches_.emplace_back();
          auto& s = searches_.back();
          s.id = a.valueUTF8("id");
          s.protocol_ref = a.valueUTF8("spectrumIdentificationProtocol_ref");
          s.list_ref = a.valueUTF8("spectrumIdentificationList_ref");
          s.date = a.valueUTF8("activityDate");
          in_search_ = true;
        }
        else if (name == "InputSpectra" && in_search_) searches_.back().spectra_refs.push_back(a.valueUTF8("spectraData_ref"));
        else if (name == "SearchDatabaseRef" && in_search_) searches_.back().database_refs.push_back(a.valueUTF8("searchDatabase_ref"));
        else if (name == "SpectrumIdentificationProtocol")
        {
          // SearchModification, Enzyme and the tolerance and search params inside the protocol all
          // write into this entry until its end tag clears the pointer.
          current_protocol_ = &protocols_[a.valueUTF8("id")];
          current_protocol_->software_ref = a.valueUTF8("analysisSoftware_ref");
        }
        else if (name == "SearchModification" && current_protocol_)
        {
          // Reset for each SearchModification; its child params fill name and terminus, and
          // endSearchMod_ writes the result.
          search_mod_ = SearchMod();
          search_mod_.fixed = a.boolean("fixedMod");
          search_mod_.residues = a.valueUTF8("residues");
          in_search_mod_ = true;
        }
        else if (name == "Enzyme" && current_protocol_)
        {
          auto& p = current_protocol_->parameters;
          // Only set when the attribute exists, so the default of the parameters stays otherwise.
          if (a.has("missedCleavages")) p.missed_cleavages = unsigned(integer_(a, "missedCleavages", 0));
          const std::string semi = a.valueUTF8("semiSpecific");
          // An absent or empty semiSpecific leaves the specificity unchanged; any other value
          // gives "semi" when it reads as XML true, else "full".
          if (!semi.empty()) p.enzyme_term_specificity = Internal::isXmlTrue(semi) ? "semi" : "full";
        }
        else if (name == "SearchDatabase")
        {
          current_database_ = a.valueUTF8("id");
          // Remembered per SearchDatabase id so that assemble_ can look them up through a search's
          // database_refs.
          database_locations_[current_database_] = a.valueUTF8("location");
          database_versions_[current_database_] = a.valueUTF8("version");
        }
        else if (name == "SpectraData") spectra_locations_[a.valueUTF8("id")] = a.valueUTF8("location");
        else if (name == "ProteinAmbiguityGroup") current_group_.clear();
        else if (name == "PeptideHypothesis" && in_hypothesis_ && hypothesis_.db_ref.empty())
        {
          // mzIdentML 1.1 may leave dBSequence_ref out; the evidences name the sequence.
          const auto it = evidence_entries_.find(a.valueUTF8("peptideEvidence_ref"));
          if (it != evidence_entries_.end()) hypothesis_.db_ref = it->second.db_ref;
        }
        else if (name == "ProteinDetectionHypothesis")
        {
          // Each ProteinDetectionHypothesis starts from empty meta and a NaN score; param_ fills
          // them while in_hypothesis_ is set.
          hypothesis_ = Hypothesis();
          hypothesis_.db_ref = a.valueUTF8("dBSequence_ref");
          hypothesis_.pass = a.boolean("passThreshold");
          in_hypothesis_ = true;
        }
        // Unrecognised elements are accepted and only pushed onto path_.
        return true;
      }

      // Closes what the matching start event opened; the root MzIdentML end tag triggers
      // assemble_, so all id tables are complete by then.
      bool tryOnEndElementUTF8(std::string_view qname) override
      {
        const std::string_view name = localName_(qname);
        // Surrounding whitespace is trimmed from the collected text.
        if (name == "PeptideSequence" && current_peptide_) current_peptide_->sequence = std::string(StringUtils::trimView(text_));
        else if (name == "Seq" && current_db_) current_db_->sequence = std::string(StringUtils::trimView(text_));
        else if (name == "Peptide") current_peptide_ = nullptr;
        else if (name == "Modification") in_modification_ = false;
        else if (name == "DBSequence") current_db_ = nullptr;
        else if (name == "SpectrumIdentificationItem") endItem_();
        else if (name == "SpectrumIdentificationResult") endResult_();
        else if (name == "SpectrumIdentification") in_search_ = false;
        else if (name == "SearchModification") endSearchMod_();
        else if (name == "SpectrumIdentificationProtocol") current_protocol_ = nullptr;
        else if (name == "SearchDatabase") current_database_.clear();
        else if (name == "AnalysisSoftware") current_software_.clear();
        else if (name == "ProteinDetectionHypothesis")
        {
          in_hypothesis_ = false;
          // The finished hypothesis joins the current ambiguity group, which moves to groups_ when
          // the group closes.
          current_group_.push_back(hypothesis_);
        }
        else if (name == "ProteinAmbiguityGroup") groups_.push_back(std::move(current_group_));
        else if (name == "MzIdentML") assemble_();
        // Guarded so an unbalanced end event cannot pop an empty stack.
        if (!path_.empty()) path_.pop_back();
        text_.clear();
        return true;
      }

      bool tryOnCharactersUTF8(std::string_view chars) override
      {
        // Text may arrive in several pieces; they are concatenated until the next start or end tag
        // clears text_.
        text_ += chars;
        return true;
      }

    private:
      // State of one SearchModification while it is open; terminus stays empty unless a
      // SpecificityRules param sets it.
      struct SearchMod
      {
        bool fixed = false;
        std::string residues;
        std::string name;
        std::string terminus; // "N-term", "C-term", "Protein N-term", "Protein C-term"
      };

      // One ProteinDetectionHypothesis: every param becomes a meta value, and the first numeric
      // one becomes score and score_type.
      struct Hypothesis
      {
        std::string db_ref;
        bool pass = false;
        MetaInfoInterface meta;
        double score = std::nan("");
        std::string score_type;
      };

      // Strips any namespace prefix, so "mzid:Peptide" and "Peptide" are both matched as
      // "Peptide".
      static std::string_view localName_(std::string_view qname)
      {
        const auto colon = qname.find(':');
        return colon == std::string_view::npos ? qname : qname.substr(colon + 1);
      }

      // True when an element of that name is open anywhere on path_, including the innermost one.
      bool inside_(std::string_view element) const
      {
        return std::find(path_.begin(), path_.end(), element) != path_.end();
      }

      static char flank_(const std::string& text, char terminal)
      {
        if (text.empty()) return PeptideEvidence::UNKNOWN_AA;
        if (text == "-") return terminal;
        return text[0];
      }

      // Parses a trimmed decimal; text that does not parse ends the load through fatalError with
      // the offending text.
      double number_(const std::string& text) const
      {
        double value = 0.0;
        if (!StringUtils::tryToDouble(StringUtils::trimView(text), value)) fatalError("not a number: '" + text + "'");
        return value;
      }

      // An absent or empty attribute returns fallback; present text that is not an integer ends
      // the load through fatalError.
      std::int64_t integer_(const XMLAttributes& a, std::string_view name, std::int64_t fallback) const
      {
        std::string text;
        if (!a.valueUTF8(name, text) || text.empty()) return fallback;
        std::int64_t value = 0;
        if (!StringUtils::tryToInt64(StringUtils::trimView(text), value)) fatalError("not an integer: '" + text + "'");
        return value;
      }

      // Prefers the narrowest type: "3" becomes an integer, "3.5" a double, and "abc" stays a
      // string.
      static DataValue valueOf_(const std::string& text)
      {
        double number = 0.0;
        std::int64_t integer = 0;
        if (StringUtils::tryToInt64(text, integer)) return DataValue(static_cast<long long>(integer));
        if (StringUtils::tryToDouble(text, number)) return DataValue(number);
        return DataValue(text);
      }

      // Routes a cvParam or userParam to the innermost open target. The checks go from most to
      // least nested: an item lies inside a result, so in_item_ must be tested before in_result_,
      // or item params would land on the identification.
      void param_(bool cv, const XMLAttributes& a)
      {
        const std::string accession = cv ? a.valueUTF8("accession") : std::string();
        std::string name = a.valueUTF8("name");
        const std::string value = a.valueUTF8("value");
        const std::string unit = a.valueUTF8("unitName");
        // The param itself is last on path_, so its parent is the element before it; a param at
        // the root gets an empty parent.
        const std::string_view parent = path_.size() >= 2 ? std::string_view(path_[path_.size() - 2]) : std::string_view();
        // userParams have no accession, so a nameless userParam keeps an empty name.
        if (name.empty()) name = accession;

        // Every item param becomes a hit meta value and is also remembered raw, so that endItem_
        // can choose the main score among them.
        if (in_item_)
        {
          hit_.setMetaValue(name, valueOf_(value));
          item_params_.push_back({accession, name, value});
          return;
        }
        if (in_hypothesis_)
        {
          hypothesis_.meta.setMetaValue(name, valueOf_(value));
          double score = 0.0;
          // Only the first param whose value parses as a number sets the score and its type; later
          // numeric params still become meta values.
          if (std::isnan(hypothesis_.score) && !value.empty() && StringUtils::tryToDouble(value, score))
          {
            hypothesis_.score = score;
            hypothesis_.score_type = name;
          }
          return;
        }
        if (in_result_)
        {
          // Retention time is matched by accession or by either name; any other result param
          // becomes a meta value.
          if (accession == "MS:1000016" || accession == "MS:1000894" || name == "scan start time" || name == "retention time")
          {
            double rt = number_(value);
            // Minutes are stored as seconds: 2.5 minutes becomes 150.
            if (unit == "minute" || accession == "UO:0000031" || a.valueUTF8("unitAccession") == "UO:0000031") rt *= 60.0;
            result_.setRT(rt);
          }
          else result_.setMetaValue(name, valueOf_(value));
          return;
        }
        // Only direct children of Modification are used, so params nested deeper are ignored.
        if (in_modification_ && current_peptide_ && parent == "Modification")
        {
          auto& mod = current_peptide_->mods.back();
          // The first UNIMOD accession wins, and the first param's name is kept for a modification
          // without one.
          if (StringUtils::startsWith(accession, "UNIMOD:") && mod.unimod.empty()) mod.unimod = accession;
          if (mod.name.empty()) mod.name = name;
          return;
        }
        // Other DBSequence params are dropped.
        if (current_db_ && parent == "DBSequence")
        {
          if (accession == "MS:1001088" || name == "protein description") current_db_->description = value;
          return;
        }
        if (in_search_mod_)
        {
          // The terminus comes from the SpecificityRules params; any other child param supplies
          // the modification name, first one winning.
          if (parent == "SpecificityRules")
          {
            if (accession == "MS:1001189") search_mod_.terminus = "N-term";
            else if (accession == "MS:1001190") search_mod_.terminus = "C-term";
            else if (accession == "MS:1002057") search_mod_.terminus = "Protein N-term";
            else if (accession == "MS:1002058") search_mod_.terminus = "Protein C-term";
          }
          else if (search_mod_.name.empty()) search_mod_.name = name;
          return;
        }
        if (current_protocol_)
        {
          auto& p = current_protocol_->parameters;
          // The first EnzymeName param names the enzyme; later ones are ignored.
          if (parent == "EnzymeName")
          {
            if (p.digestion_enzyme.empty()) p.digestion_enzyme = name;
          }
          else if (parent == "FragmentTolerance" || parent == "ParentTolerance")
          {
            if (accession == "MS:1001412" || name == "search tolerance plus value")
            {
              // The unit counts as ppm by unit name or unit accession; otherwise the tolerance is
              // stored as absolute.
              const bool ppm = unit == "parts per million" || unit == "ppm" || a.valueUTF8("unitAccession") == "UO:0000169";
              if (parent == "FragmentTolerance")
              {
                p.fragment_mass_tolerance = number_(value);
                p.fragment_mass_tolerance_ppm = ppm;
              }
              else
              {
                p.precursor_mass_tolerance = number_(value);
                p.precursor_mass_tolerance_ppm = ppm;
              }
            }
          }
          else if (parent == "AdditionalSearchParams")
          {
            // Params other than the two mass types are kept as meta values of the search
            // parameters.
            if (accession == "MS:1001211" || name == "parent mass type mono") p.mass_type = ProteinIdentification::PeakMassType::MONOISOTOPIC;
            else if (accession == "MS:1001212" || name == "parent mass type average") p.mass_type = ProteinIdentification::PeakMassType::AVERAGE;
            else p.setMetaValue(name, valueOf_(value));
          }
          return;
        }
        // Reached only outside any protocol, database sequence or item, so the software name
        // params of AnalysisSoftware are not taken by the branches above.
        if (!current_software_.empty() && parent == "SoftwareName")
        {
          software_names_[current_software_] = name;
          return;
        }
        if (!current_database_.empty() && parent == "DatabaseName")
        {
          database_names_[current_database_] = name;
          return;
        }
      }

      // Starts a new identification; the spectraData_ref attribute is kept as a meta value.
      void startResult_(const XMLAttributes& a)
      {
        result_ = PeptideIdentification();
        result_.setSpectrumReference(a.valueUTF8("spectrumID"));
        result_.setMetaValue("spectraData_ref", a.valueUTF8("spectraData_ref"));
        // The list open at this point is remembered so the items and the finished result can be
        // filed under it.
        result_list_ = current_list_;
        in_result_ = true;
      }

      // Resets the per-item buffers; they are read again in endItem_ when the item closes.
      void startItem_(const XMLAttributes& a)
      {
        hit_ = PeptideHit();
        item_params_.clear();
        item_evidences_.clear();
        in_item_ = true;
        // Absent charge and rank both become 0.
        hit_.setCharge(int(integer_(a, "chargeState", 0)));
        hit_.setRank(unsigned(integer_(a, "rank", 0)));
        std::string text;
        // item_mz_ becomes NaN when the experimental m/z is absent or empty, which endItem_ reads
        // as not given.
        if (a.valueUTF8("experimentalMassToCharge", text) && !text.empty())
        {
          item_mz_ = number_(text);
          hit_.setMetaValue("experimental_mz", item_mz_);
        }
        else item_mz_ = std::nan("");
        if (a.valueUTF8("calculatedMassToCharge", text) && !text.empty()) hit_.setMetaValue("calculated_mz", number_(text));
        if (a.valueUTF8("passThreshold", text)) hit_.setMetaValue("pass_threshold", text);
        hit_.setMetaValue("SpectrumIdentificationItem_id", a.valueUTF8("id"));
        // Resolved only when the item closes, through peptideText_.
        item_peptide_ = a.valueUTF8("peptide_ref");
      }

      // Builds the modified-sequence notation for a peptide and caches it in its entry. An unknown
      // reference ends the load through fatalError. Slot 0 holds the N-terminal modifications,
      // slot i the modifications after residue i, and slot n+1 the C-terminal ones.
      const std::string& peptideText_(const std::string& peptide_ref)
      {
        const auto it = peptide_entries_.find(peptide_ref);
        if (it == peptide_entries_.end()) fatalError("unknown peptide_ref '" + peptide_ref + "'");
        PeptideEntry& entry = it->second;
        // A cached text is returned at once; a peptide with no sequence gets an empty text.
        if (!entry.text.empty() || entry.sequence.empty()) return entry.text;
        const int n = int(entry.sequence.size());
        std::vector<std::string> residue_mods(std::size_t(n) + 2);
        std::string out_of_range;
        for (const auto& mod : entry.mods)
        {
          // Allowed locations are -1 to n+1. -2 is the marker for an explicit -1 and is reported
          // as -1; for "PEPTIDE" (n=7), location 9 is dropped and named in the warning.
          if (mod.location < -1 || mod.location > n + 1)
          {
            out_of_range += (out_of_range.empty() ? "" : ", ") + std::to_string(mod.location == -2 ? -1 : mod.location);
            continue;
          }
          // An absent location (-1) goes to slot 0, the N-terminus.
          const int location = int(std::max<std::int64_t>(mod.location, 0));
          std::string notation;
          // Removes the 7-character "UNIMOD:" prefix, so "UNIMOD:35" on location 3 of "PEPTIDE"
          // yields "PEP(UniMod:35)TIDE". A UniMod accession takes precedence over the mass delta,
          // which takes precedence over the name.
          if (!mod.unimod.empty()) notation = "(UniMod:" + mod.unimod.substr(7) + ")";
          else if (!std::isnan(mod.delta))
          {
            notation = "[";
            // Positive deltas get an explicit sign, giving "[+15.9949]"; negative ones carry their
            // own minus.
            if (mod.delta >= 0) notation += '+';
            notation += StringUtils::toString(mod.delta, true) + "]";
          }
          else if (!mod.name.empty()) notation = "(" + mod.name + ")";
          // Several modifications at one location are concatenated in file order; a modification
          // with no accession, delta or name adds nothing.
          residue_mods[std::size_t(location)] += notation;
        }
        std::string text;
        // Terminal modifications are written with a dot, as in ".(UniMod:1)PEPTIDE".
        if (!residue_mods[0].empty()) text += "." + residue_mods[0];
        for (int i = 0; i < n; ++i)
        {
          text += entry.sequence[std::size_t(i)];
          text += residue_mods[std::size_t(i) + 1];
        }
        if (!residue_mods[std::size_t(n) + 1].empty()) text += "." + residue_mods[std::size_t(n) + 1];
        if (!out_of_range.empty())
        {
          warning("peptide '" + peptide_ref + "' (" + entry.sequence + "): modification location(s) " + out_of_range +
                  " outside 0.." + std::to_string(n + 1) + " dropped");
        }
        // Cached, so later items naming the same peptide reuse it and the warning is issued only
        // once per peptide.
        entry.text = text;
        return entry.text;
      }

      // Finishes a SpectrumIdentificationItem: sets its sequence, picks its main score, resolves
      // its evidences, and appends the hit to the current result.
      void endItem_()
      {
        in_item_ = false;
        const std::string& text = peptideText_(item_peptide_);
        try
        {
          // If the notation cannot be parsed, the catch below keeps the bare residues and records
          // the notation as a meta value.
          hit_.setSequence(AASequence::fromString(text));
        }
        catch (const Exception::BaseException&)
        {
          // A modification the database does not know: keep the residues, record the notation.
          hit_.setSequence(AASequence::fromString(peptide_entries_[item_peptide_].sequence));
          hit_.setMetaValue("unresolved_modified_sequence", text);
        }
        // Main score.
        bool found = false;
        // Known scores are tried in table order, each against all item params.
        for (const auto& kind : known_scores)
        {
          for (const auto& p : item_params_)
          {
            double score = 0.0;
            if ((p.accession == kind.accession || p.name == kind.name) && StringUtils::tryToDouble(p.value, score))
            {
              hit_.setScore(score);
              item_score_type_ = p.name; // as the file names it, so that it matches the meta value
              item_higher_better_ = kind.higher_better;
              found = true;
              break;
            }
          }
          if (found) break;
        }
        // With no known score, the first param whose name contains "score", "value" or "expect"
        // and whose value parses as a number is used; its orientation comes from
        // lowerIsBetterByName.
        if (!found)
        {
          for (const auto& p : item_params_)
          {
            double score = 0.0;
            const std::string lower = StringUtils::toLower(p.name);
            if ((lower.find("score") != std::string::npos || lower.find("value") != std::string::npos ||
                 lower.find("expect") != std::string::npos) &&
                StringUtils::tryToDouble(p.value, score))
            {
              hit_.setScore(score);
              item_score_type_ = p.name;
              item_higher_better_ = !lowerIsBetterByName(p.name);
              found = true;
              break;
            }
          }
        }
        // An empty type means this item gives the result no score type.
        if (!found) item_score_type_.clear();
        // Evidences and target/decoy state.
        bool any_target = false, any_decoy = false;
        // Each reference must name an evidence, and that evidence a database sequence, or the load
        // ends through fatalError.
        std::vector<PeptideEvidence> evidences;
        for (const auto& ref : item_evidences_)
        {
          const auto it = evidence_entries_.find(ref);
          if (it == evidence_entries_.end()) fatalError("unknown peptideEvidence_ref '" + ref + "'");
          const auto db = db_entries_.find(it->second.db_ref);
          if (db == db_entries_.end()) fatalError("unknown dBSequence_ref '" + it->second.db_ref + "'");
          evidences.emplace_back(db->second.accession, it->second.start, it->second.end, it->second.pre, it->second.post);
          (it->second.decoy ? any_decoy : any_target) = true;
          // Filed per list, so assemble_ can give each run the sequences its own items named.
          used_db_refs_[result_list_].insert(it->second.db_ref);
          // Keeps first-use order without duplicates; assemble_ creates the run's protein hits in
          // this order.
          if (std::find(db_order_[result_list_].begin(), db_order_[result_list_].end(), it->second.db_ref) == db_order_[result_list_].end())
            db_order_[result_list_].push_back(it->second.db_ref);
        }
        hit_.setPeptideEvidences(std::move(evidences));
        // With no evidences the type is left unset; one target and one decoy evidence give
        // "target+decoy".
        if (any_target || any_decoy) hit_.setTargetDecoyType(any_target && any_decoy ? "target+decoy" : (any_decoy ? "decoy" : "target"));
        // Only the first hit of a result sets its score type, orientation and precursor m/z.
        if (result_.getHits().empty())
        {
          if (!item_score_type_.empty())
          {
            result_.setScoreType(item_score_type_);
            result_.setHigherScoreBetter(item_higher_better_);
          }
          if (!std::isnan(item_mz_)) result_.setMZ(item_mz_);
        }
        result_.getHits().push_back(std::move(hit_));
        // Reset after the move, so the moved-from hit is never reused.
        hit_ = PeptideHit();
      }

      void endResult_()
      {
        in_result_ = false;
        // The index is the position the result is about to take in peptides_, so assemble_ can set
        // its identifier later.
        results_by_list_[result_list_].push_back(peptides_.size());
        peptides_.push_back(std::move(result_));
        result_ = PeptideIdentification();
      }

      // Writes one entry per residue into the fixed or variable list of the open protocol, as
      // "name (where)".
      void endSearchMod_()
      {
        in_search_mod_ = false;
        if (!current_protocol_) return;
        auto& p = current_protocol_->parameters;
        auto& target = search_mod_.fixed ? p.fixed_modifications : p.variable_modifications;
        std::vector<std::string> residues;
        // Residues are space-separated; runs of spaces yield empty pieces, which are skipped.
        for (const auto& r : StringUtils::split(search_mod_.residues, ' '))
          if (!r.empty()) residues.push_back(r);
        // No residues means a terminus-only modification, handled like ".".
        if (residues.empty()) residues.push_back(".");
        for (const auto& r : residues)
        {
          // "Oxidation" on "M" gives "Oxidation (M)"; with terminus "N-term" on "Q" it gives "...
          // (N-term Q)"; "." with "Protein N-term" gives "... (Protein N-term)"; "." with no
          // terminus gives "... (any)".
          std::string where = r == "." ? search_mod_.terminus : (search_mod_.terminus.empty() ? r : search_mod_.terminus + " " + r);
          if (where.empty()) where = "any";
          const std::string entry = search_mod_.name + " (" + where + ")";
          // The same entry from several SearchModifications is listed once.
          if (std::find(target.begin(), target.end(), entry) == target.end()) target.push_back(entry);
        }
      }

      // Runs after the whole document is read, when every id table is complete; it builds runs,
      // links identifications to them, and places protein inference results.
      void assemble_()
      {
        // One run per search; searches without a known list still give a run.
        std::set<std::string> lists_with_run;
        for (const auto& search : searches_)
        {
          ProteinIdentification run;
          // A search without an id is named after its list.
          run.setIdentifier(search.id.empty() ? search.list_ref : search.id);
          run.setDateTime(search.date);
          const auto protocol = protocols_.find(search.protocol_ref);
          if (protocol != protocols_.end())
          {
            run.setSearchParameters(protocol->second.parameters);
            // A missing software reference yields an empty engine name and version, since
            // operator[] inserts empty strings.
            run.setSearchEngine(software_names_[protocol->second.software_ref]);
            run.setSearchEngineVersion(software_versions_[protocol->second.software_ref]);
          }
          auto& p = run.getSearchParameters();
          // With several databases, the last reference's location and version are the ones kept.
          for (const auto& ref : search.database_refs)
          {
            p.db = database_locations_[ref];
            p.db_version = database_versions_[ref];
          }
          std::vector<std::string> spectra;
          // One path per InputSpectra, in file order; an unknown reference gives an empty path.
          for (const auto& ref : search.spectra_refs) spectra.push_back(spectra_locations_[ref]);
          run.setPrimaryMSRunPath(spectra);
          // Protein hits: the database sequences named by the run's evidences, in order of first use.
          for (const auto& ref : db_order_[search.list_ref])
          {
            // Every ref in db_order_ was checked against db_entries_ when its item closed.
            const auto& db = db_entries_[ref];
            ProteinHit hit;
            hit.setAccession(db.accession);
            hit.setSequence(db.sequence);
            if (!db.description.empty()) hit.setDescription(db.description);
            run.insertHit(hit);
          }
          // Identifications of this run's list get its identifier and score orientation.
          for (std::size_t index : results_by_list_[search.list_ref]) peptides_[index].setIdentifier(run.getIdentifier());
          // Identifications are stamped for every search, but only the first search naming a given
          // list adds a run.
          if (lists_with_run.insert(search.list_ref).second) proteins_.push_back(std::move(run));
        }
        // Without any SpectrumIdentification, identifications still share one run named
        // "mzIdentML".
        if (searches_.empty() && !peptides_.empty())
        {
          ProteinIdentification run;
          run.setIdentifier("mzIdentML");
          proteins_.push_back(run);
          for (auto& id : peptides_) id.setIdentifier("mzIdentML");
        }
        // Protein inference results go to the first run.
        if (proteins_.empty()) return;
        // All ProteinAmbiguityGroups go into the first run, whatever list their sequences came
        // from.
        ProteinIdentification& first = proteins_.front();
        for (const auto& group : groups_)
        {
          ProteinIdentification::ProteinGroup out;
          for (const auto& h : group)
          {
            // Each hypothesis must name a known database sequence, or the load ends through
            // fatalError.
            const auto db = db_entries_.find(h.db_ref);
            if (db == db_entries_.end()) fatalError("unknown dBSequence_ref '" + h.db_ref + "'");
            auto hit = first.findHit(db->second.accession);
            if (hit == first.getHits().end())
            {
              // A protein not named by any evidence is added with score 0 and rank 0.
              first.insertHit(ProteinHit(0.0, 0, db->second.accession, db->second.sequence));
              hit = first.getHits().end() - 1;
            }
            // Hypothesis meta values are copied onto the hit; the same accession in several
            // hypotheses gets later values written over earlier ones.
            for (const auto& [key, value] : h.meta.getMetaEntries()) hit->setMetaValue(key, value);
            hit->setMetaValue("pass_threshold", h.pass ? "true" : "false");
            // The run's score type and orientation follow the last hypothesis that had a numeric
            // score.
            if (!std::isnan(h.score))
            {
              hit->setScore(h.score);
              first.setScoreType(h.score_type);
              first.setHigherScoreBetter(!lowerIsBetterByName(h.score_type));
            }
            out.accessions.push_back(db->second.accession);
          }
          // Sorted and made unique, so one accession named by two hypotheses appears once; groups
          // left empty are not added.
          std::sort(out.accessions.begin(), out.accessions.end());
          out.accessions.erase(std::unique(out.accessions.begin(), out.accessions.end()), out.accessions.end());
          if (!out.accessions.empty()) first.insertIndistinguishableProteins(out);
        }
      }

      std::vector<ProteinIdentification>& proteins_;
      PeptideIdentificationList& peptides_;
      // Stack of open element local names; param_ reads the parent from it.
      std::vector<std::string> path_;
      std::string text_;

      // Id-keyed tables filled while reading; the unordered_maps are the ones pointed into by
      // current_peptide_ and current_db_.
      std::unordered_map<std::string, PeptideEntry> peptide_entries_;
      std::unordered_map<std::string, EvidenceEntry> evidence_entries_;
      std::unordered_map<std::string, DBSequenceEntry> db_entries_;
      std::map<std::string, std::string> software_names_, software_versions_;
      std::map<std::string, std::string> database_locations_, database_versions_, database_names_, spectra_locations_;
      std::map<std::string, ProtocolEntry> protocols_;
      std::vector<SearchEntry> searches_;
      // For each list id, the indices into peptides_ of its results.
      std::map<std::string, std::vector<std::size_t>> results_by_list_;
      std::map<std::string, std::set<std::string>> used_db_refs_;
      // For each list id, the database sequence ids its evidences named, in first-use order.
      std::map<std::string, std::vector<std::string>> db_order_;

      // Each points at the entry whose element is open and is nullptr outside it.
      PeptideEntry* current_peptide_ = nullptr;
      DBSequenceEntry* current_db_ = nullptr;
      ProtocolEntry* current_protocol_ = nullptr;
      // Ids of the open software, database and list elements, and the list of the result being
      // built; empty when none is open.
      std::string current_software_, current_database_, current_list_, result_list_;
      bool in_modification_ = false, in_search_ = false, in_search_mod_ = false, in_result_ = false, in_item_ = false,
           in_hypothesis_ = false;
      SearchMod search_mod_;
      Hypothesis hypothesis_;
      std::vector<Hypothesis> current_group_;
      // Finished ambiguity groups, placed into the first run by assemble_.
      std::vector<std::vector<Hypothesis>> groups_;

      PeptideIdentification result_;
      PeptideHit hit_;
      struct Param
      {
        std::string accession, name, value;
      };
      // Raw params of the open item, in file order, for the score choice in endItem_.
      std::vector<Param> item_params_;
      std::vector<std::string> item_evidences_;
      std::string item_peptide_, item_score_type_;
      bool item_higher_better_ = true;
      // NaN when the open item has no experimental m/z.
      double item_mz_ = 0.0;
    };
  } // namespace

  // The empty first argument and "1.2" are passed to XMLFile unchanged.
  MzIdentMLFile::MzIdentMLFile() : XMLFile("", "1.2") {}

  // Both outputs are cleared first, so they hold only this file's contents afterwards; a
  // ParseError can leave them partly filled.
  void MzIdentMLFile::load(const std::string& filename, std::vector<ProteinIdentification>& protein_ids, PeptideIdentificationList& peptide_ids)
  {
    protein_ids.clear();
    peptide_ids.clear();
    MzIdentMLHandler handler(filename, protein_ids, peptide_ids);
    parse_(filename, &handler, false);
  }
} // namespace Zelvor

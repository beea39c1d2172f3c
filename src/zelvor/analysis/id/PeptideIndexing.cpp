#include <zelvor/analysis/id/PeptideIndexing.h>
#include <zelvor/base/Exception.h>
#include <zelvor/base/LogStream.h>
#include <zelvor/base/StringUtils.h>
#include <zelvor/chemistry/ProteaseDigestion.h>
#include <zelvor/format/fasta/DecoyHelper.h>

#include <algorithm>
#include <map>
#include <set>
#include <string_view>
#include <unordered_map>

namespace Zelvor
{
  PeptideIndexing::PeptideIndexing() : DefaultParamHandler("PeptideIndexing")
  {
    defaults_.setValue("decoy_string", "", "Affix of decoy protein accessions; empty: detected from the database.");
    defaults_.setValue("decoy_string_position", "prefix", "Whether the decoy affix is a prefix or a suffix.");
    defaults_.setValidStrings("decoy_string_position", {"prefix", "suffix"});
    defaults_.setValue("missing_decoy_action", "error", "What to do when the database has no decoys: error, warn or silent.");
    defaults_.setValidStrings("missing_decoy_action", {"error", "warn", "silent"});
    defaults_.setValue("enzyme:name", "Trypsin", "Enzyme that produced the peptides.");
    defaults_.setValue("enzyme:specificity", "full", "Termini that must be cleavage sites: full, semi or none.");
    defaults_.setValidStrings("enzyme:specificity", {"full", "semi", "none"});
    defaults_.setValue("write_protein_sequence", "false", "Store the protein sequences in the protein hits.");
    defaults_.setValidStrings("write_protein_sequence", {"true", "false"});
    defaults_.setValue("write_protein_description", "false", "Store the protein descriptions in the protein hits.");
    defaults_.setValidStrings("write_protein_description", {"true", "false"});
    defaults_.setValue("keep_unreferenced_proteins", "false", "Keep protein hits that no peptide references.");
    defaults_.setValidStrings("keep_unreferenced_proteins", {"true", "false"});
    defaults_.setValue("unmatched_action", "error", "Peptides found in no protein: error, warn, or remove them.");
    defaults_.setValidStrings("unmatched_action", {"error", "warn", "remove"});
    defaults_.setValue("IL_equivalent", "false", "Treat isoleucine and leucine as the same residue.");
    defaults_.setValidStrings("IL_equivalent", {"true", "false"});
    defaults_.setValue("allow_nterm_protein_cleavage", "true", "A peptide may start after an initiator methionine.");
    defaults_.setValidStrings("allow_nterm_protein_cleavage", {"true", "false"});
    defaultsToParam_();
  }

  void PeptideIndexing::updateMembers_()
  {
    decoy_string_ = param_.getValue("decoy_string").toString();
    prefix_ = param_.getValue("decoy_string_position").toString() == "prefix";
    missing_decoy_action_ = param_.getValue("missing_decoy_action").toString();
    enzyme_name_ = param_.getValue("enzyme:name").toString();
    enzyme_specificity_ = param_.getValue("enzyme:specificity").toString();
    write_protein_sequence_ = param_.getValue("write_protein_sequence").toString() == "true";
    write_protein_description_ = param_.getValue("write_protein_description").toString() == "true";
    keep_unreferenced_proteins_ = param_.getValue("keep_unreferenced_proteins").toString() == "true";
    unmatched_action_ = param_.getValue("unmatched_action").toString();
    il_equivalent_ = param_.getValue("IL_equivalent").toString() == "true";
    allow_nterm_protein_cleavage_ = param_.getValue("allow_nterm_protein_cleavage").toString() == "true";
  }

  PeptideIndexing::ExitCodes PeptideIndexing::run(FASTAFile& database, std::vector<ProteinIdentification>& protein_ids,
                                                   PeptideIdentificationList& peptide_ids)
  {
    std::vector<FASTAEntry> proteins;
    FASTAEntry entry;
    while (database.readNext(entry)) proteins.push_back(entry);
    return run(proteins, protein_ids, peptide_ids);
  }

  namespace
  {
    std::string normalised(std::string_view sequence, bool il_equivalent)
    {
      std::string out(sequence);
      if (il_equivalent) std::replace(out.begin(), out.end(), 'I', 'L');
      return out;
    }

    struct Match
    {
      std::size_t protein;
      std::size_t start;
    };
  } // namespace

  PeptideIndexing::ExitCodes PeptideIndexing::run(const std::vector<FASTAEntry>& proteins, std::vector<ProteinIdentification>& protein_ids,
                                                   PeptideIdentificationList& peptide_ids)
  {
    if (proteins.empty()) return DATABASE_EMPTY;
    if (peptide_ids.empty()) return PEPTIDE_IDS_EMPTY;

    // Decoy affix: given, or detected from the accessions.
    const std::string given = param_.getValue("decoy_string").toString();
    if (given.empty())
    {
      const auto detected = DecoyHelper::findDecoyString(proteins);
      if (detected.success)
      {
        decoy_string_ = detected.name;
        prefix_ = detected.is_prefix;
      }
      else
      {
        decoy_string_ = "DECOY_";
        prefix_ = true;
        const std::string message = "No decoy protein found in the database (no known decoy affix).";
        if (missing_decoy_action_ == "error")
        {
          ZELVOR_LOG_ERROR << "Error: " << message << " Set 'missing_decoy_action' to 'warn' or 'silent' to go on." << std::endl;
          return DECOYSTRING_EMPTY;
        }
        if (missing_decoy_action_ == "warn") ZELVOR_LOG_WARN << "Warning: " << message << std::endl;
      }
    }
    auto is_decoy = [&](const std::string& accession) {
      if (decoy_string_.empty()) return false;
      return prefix_ ? StringUtils::startsWith(accession, decoy_string_) : StringUtils::endsWith(accession, decoy_string_);
    };

    ProteaseDigestion digestion;
    try
    {
      digestion.setEnzyme(enzyme_name_);
    }
    catch (const Exception::BaseException& e)
    {
      ZELVOR_LOG_ERROR << "Error: unknown enzyme '" << enzyme_name_ << "': " << e.what() << std::endl;
      return ILLEGAL_PARAMETERS;
    }
    digestion.setSpecificity(enzyme_specificity_ == "none"   ? ProteaseDigestion::SPEC_NONE
                             : enzyme_specificity_ == "semi" ? ProteaseDigestion::SPEC_SEMI
                                                             : ProteaseDigestion::SPEC_FULL);

    // Distinct peptides (normalised residues) by length.
    std::unordered_map<std::string, std::size_t> peptide_index;
    std::vector<std::string> peptides;
    for (const auto& id : peptide_ids)
      for (const auto& hit : id.getHits())
      {
        std::string key = normalised(hit.getSequence().toUnmodifiedString(), il_equivalent_);
        if (key.empty()) continue;
        if (peptide_index.emplace(key, peptides.size()).second) peptides.push_back(std::move(key));
      }
    std::set<std::size_t> lengths;
    for (const auto& p : peptides) lengths.insert(p.size());

    // Scan every protein once: every window of a peptide length is looked up.
    std::vector<std::vector<Match>> matches(peptides.size());
    std::unordered_map<std::string_view, std::size_t> by_view;
    by_view.reserve(peptides.size() * 2);
    for (std::size_t i = 0; i < peptides.size(); ++i) by_view.emplace(peptides[i], i);
    for (std::size_t p = 0; p < proteins.size(); ++p)
    {
      const std::string original = proteins[p].sequence;
      const std::string sequence = normalised(original, il_equivalent_);
      for (std::size_t start = 0; start < sequence.size(); ++start)
      {
        for (std::size_t length : lengths)
        {
          if (start + length > sequence.size()) break;
          const auto it = by_view.find(std::string_view(sequence).substr(start, length));
          if (it == by_view.end()) continue;
          if (enzyme_specificity_ != "none" &&
              !digestion.isValidProduct(original, start, length, true, allow_nterm_protein_cleavage_))
            continue;
          matches[it->second].push_back({p, start});
        }
      }
    }

    // Evidences per hit.
    std::set<std::size_t> referenced;
    std::size_t unmatched = 0, hits_total = 0;
    for (auto& id : peptide_ids)
    {
      std::vector<PeptideHit> kept;
      for (auto& hit : id.getHits())
      {
        ++hits_total;
        const std::string key = normalised(hit.getSequence().toUnmodifiedString(), il_equivalent_);
        const auto it = peptide_index.find(key);
        std::vector<PeptideEvidence> evidences;
        bool any_target = false, any_decoy = false;
        std::set<std::string> accessions;
        if (it != peptide_index.end())
        {
          for (const auto& m : matches[it->second])
          {
            const FASTAEntry& protein = proteins[m.protein];
            const std::size_t end = m.start + key.size() - 1;
            const char before = m.start == 0 ? PeptideEvidence::N_TERMINAL_AA : protein.sequence[m.start - 1];
            const char after = end + 1 >= protein.sequence.size() ? PeptideEvidence::C_TERMINAL_AA : protein.sequence[end + 1];
            evidences.emplace_back(protein.identifier, int(m.start), int(end), before, after);
            (is_decoy(protein.identifier) ? any_decoy : any_target) = true;
            accessions.insert(protein.identifier);
            referenced.insert(m.protein);
          }
        }
        std::sort(evidences.begin(), evidences.end());
        evidences.erase(std::unique(evidences.begin(), evidences.end()), evidences.end());
        hit.setPeptideEvidences(std::move(evidences));
        if (accessions.empty())
        {
          ++unmatched;
          hit.setMetaValue("protein_references", "unmatched");
          if (unmatched_action_ == "remove") continue;
        }
        else
        {
          hit.setTargetDecoyType(any_target && any_decoy ? "target+decoy" : (any_decoy ? "decoy" : "target"));
          hit.setMetaValue("protein_references", accessions.size() == 1 ? "unique" : "non-unique");
        }
        kept.push_back(std::move(hit));
      }
      id.setHits(std::move(kept));
    }

    // Protein hits of every run: the referenced proteins (plus, on request, the ones already there).
    for (auto& run : protein_ids)
    {
      std::vector<ProteinHit> hits;
      std::map<std::string, ProteinHit> previous;
      for (const auto& hit : run.getHits()) previous.emplace(hit.getAccession(), hit);
      for (std::size_t p = 0; p < proteins.size(); ++p)
      {
        if (!referenced.count(p)) continue;
        const auto old = previous.find(proteins[p].identifier);
        ProteinHit hit = old == previous.end() ? ProteinHit() : old->second;
        if (old != previous.end()) previous.erase(old);
        hit.setAccession(proteins[p].identifier);
        if (write_protein_sequence_) hit.setSequence(proteins[p].sequence);
        if (write_protein_description_) hit.setDescription(proteins[p].description);
        hit.setMetaValue("target_decoy", is_decoy(proteins[p].identifier) ? "decoy" : "target");
        hits.push_back(std::move(hit));
      }
      if (keep_unreferenced_proteins_)
        for (auto& [accession, hit] : previous) hits.push_back(hit);
      run.setHits(hits);
      auto& parameters = run.getSearchParameters();
      parameters.setMetaValue("decoy_string", decoy_string_);
      parameters.setMetaValue("decoy_string_position", prefix_ ? "prefix" : "suffix");
    }

    ZELVOR_LOG_INFO << "Peptide indexing: " << hits_total - unmatched << " of " << hits_total << " peptide hits matched "
                    << referenced.size() << " protein(s)." << std::endl;
    if (unmatched > 0)
    {
      if (unmatched_action_ == "error")
      {
        ZELVOR_LOG_ERROR << "Error: " << unmatched << " peptide hit(s) match no protein of the database." << std::endl;
        return UNEXPECTED_RESULT;
      }
      if (unmatched_action_ == "warn") ZELVOR_LOG_WARN << "Warning: " << unmatched << " peptide hit(s) match no protein of the database." << std::endl;
    }
    return EXECUTION_OK;
  }
} // namespace Zelvor

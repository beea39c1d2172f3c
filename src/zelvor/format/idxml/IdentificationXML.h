// The identification elements shared by idXML, featureXML and consensusXML: search parameters,
// identification runs with protein hits and groups, peptide identifications with their hits.
// See IdXMLFile.h for the element layout.
#pragma once

#include <zelvor/format/xml/XMLAttributes.h>
#include <zelvor/kernel/PeptideIdentification.h>
#include <zelvor/kernel/ProteinIdentification.h>

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace Zelvor::Internal
{
  class XMLHandler;

  // Parses identification elements inside a larger document. The owning handler offers every element
  // event first; the parser takes the ones that belong to identifications.
  class IdentificationXMLParser
  {
  public:
    // Completed identifications go to on_peptide with the name of their element.
    using PeptideSink = std::function<void(PeptideIdentification&&, std::string_view element)>;

    IdentificationXMLParser(const XMLHandler& handler, std::vector<ProteinIdentification>& proteins, PeptideSink on_peptide);

    // Elements named here as identification elements (besides PeptideIdentification).
    void addPeptideElementName(const std::string& name) { peptide_elements_.push_back(name); }

    // True when the event was consumed.
    bool startElement(std::string_view name, const XMLAttributes& attributes);
    bool endElement(std::string_view name);
    // Whether a UserParam now would belong to an identification element.
    bool active() const { return meta_target_ != nullptr; }

  private:
    void startPeptideHit_(const XMLAttributes& attributes);
    void resolveGroups_();
    bool isPeptideElement_(std::string_view name) const;
    double toDouble_(const std::string& text) const;
    double number_(const XMLAttributes& attributes, std::string_view name, double fallback) const;
    std::int64_t integer_(const XMLAttributes& attributes, std::string_view name, std::int64_t fallback) const;

    const XMLHandler& handler_;
    std::vector<ProteinIdentification>& proteins_;
    PeptideSink on_peptide_;
    std::vector<std::string> peptide_elements_{"PeptideIdentification"};
    std::map<std::string, ProteinIdentification::SearchParameters> search_parameters_;
    std::string current_parameters_id_;
    ProteinIdentification run_;
    bool in_run_ = false;
    bool placeholder_ = false;
    bool in_protein_id_ = false;
    bool in_protein_hit_ = false;
    bool in_peptide_ = false;
    bool in_peptide_hit_ = false;
    bool in_search_parameters_ = false;
    std::string run_identifier_;
    std::unordered_map<std::string, std::string> run_ref_identifiers_; // run element id -> identifier
    std::unordered_map<std::string, std::string> protein_refs_;        // protein hit id -> accession
    std::vector<std::pair<std::string, std::vector<std::string>>> pending_groups_;
    // Data arrays of groups: "<group key>:<array name>" -> integer or double list.
    std::vector<std::pair<std::string, DataValue>> pending_group_arrays_;
    PeptideIdentification peptide_;
    PeptideHit hit_;
    MetaInfoInterface* meta_target_ = nullptr;
  };

  // Writes identification elements; protein hit and run reference ids are consistent across one document.
  class IdentificationXMLWriter
  {
  public:
    explicit IdentificationXMLWriter(const std::vector<ProteinIdentification>& proteins);

    // <SearchParameters> elements (identical parameters once).
    void writeSearchParameters(std::string& out, int indent) const;
    // One <IdentificationRun> per run. With `peptides`, the identifications of each run identifier are nested in
    // its first run (and identifications of unknown runs in placeholder runs); `flush` is called when the buffer grows.
    void writeRuns(std::string& out, int indent, const PeptideIdentificationList* peptides,
                   const std::function<void(std::string&)>& flush = {}) const;
    // One identification element; `element` is its name ("PeptideIdentification" or "UnassignedPeptideIdentification").
    void writePeptide(std::string& out, const PeptideIdentification& id, int indent, std::string_view element,
                      bool with_run_reference) const;

  private:
    const std::vector<ProteinIdentification>& proteins_;
    std::vector<std::size_t> parameters_of_run_;
    std::vector<const ProteinIdentification::SearchParameters*> distinct_parameters_;
    std::vector<std::unordered_map<std::string, std::string>> hit_ids_; // per run: accession -> PH id
    std::unordered_map<std::string, std::size_t> run_of_identifier_;  // first run of each identifier
  };
} // namespace Zelvor::Internal

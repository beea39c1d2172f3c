// Channels and mass patterns of an MS1-labelled experiment (SILAC, dimethyl, ICPL).
//
// The labels text holds one bracket per channel with the comma-separated short names of its labels:
// "[][Lys8,Arg10]" is an unlabelled channel and a channel with heavy lysine and arginine; an empty bracket
// is the channel "no_label". Each short name is a record of the label database: the Unimod name of the
// modification ("Label:13C(6)15N(2)"), the sites it labels (one residue for SILAC, lysine and peptide
// N-terminus for the amine-reactive chemical labels), its mass shift in Da and its number of deuterium atoms.
//
// Patterns: for SILAC every combination of labelled residue counts with 1 to max_labelled + 1 labelled
// residues in total; for chemical labels the N-terminus plus 0 to max_labelled + 1 lysines. Per channel the
// shift is the mass of its labels on those sites minus that of the first channel, so the first channel
// of every pattern has the shift 0. Patterns are ordered by their largest shift, equal patterns once.
#pragma once

#include <zelvor/analysis/featurefinding/MultiplexDeltaMasses.h>
#include <zelvor/base/Param.h>

#include <map>
#include <string>
#include <vector>

namespace Zelvor
{
  class MultiplexDeltaMassesGenerator
  {
  public:
    // One record of the label database.
    struct Label
    {
      std::string short_name;   // "Lys8"
      std::string long_name;    // Unimod name, "Label:13C(6)15N(2)"
      std::string sites;        // labelled residues; 'n' stands for the peptide N-terminus
      double delta_mass = 0.0;  // default shift, Da (Unimod mono mass)
      unsigned deuterium = 0;   // number of 2H atoms
      bool chemical = false;    // chemical (amine-reactive) label, not metabolic
    };

    // The database in a fixed order; masses from Unimod.
    static const std::vector<Label>& labelDatabase();
    // The database's shifts as double entries keyed by short name, with descriptions (for parameter sections).
    static Param defaultLabelMassShifts();

    // Parses `labels` and builds the patterns. `label_masses` overrides the default shift of a label
    // (short name -> Da). Throws InvalidParameter on bracket syntax, unknown label names or a label used
    // twice in one channel.
    MultiplexDeltaMassesGenerator(const std::string& labels, int max_labelled, const std::map<std::string, double>& label_masses);

    // Per channel the short names in bracket order ({"no_label"} for an empty bracket).
    const std::vector<std::vector<std::string>>& getSamplesLabelsList() const { return samples_labels_; }
    const std::vector<MultiplexDeltaMasses>& getDeltaMassesList() const { return delta_masses_list_; }

    // Unimod name of a label; empty for "no_label" and names not in the database.
    std::string getLabelLong(const std::string& short_name) const;
    // Short name of a Unimod name on a residue ('n' for the N-terminus); empty when none.
    std::string getLabelShort(const std::string& long_name, char site) const;
    unsigned getDeuteriumCount(const std::string& short_name) const;
    static bool isChemicalLabel(const std::string& short_name);
    // Mass shift in use (after overrides); 0 for "no_label"; throws ElementNotFound for unknown names.
    double getLabelMass(const std::string& short_name) const;

  private:
    void parseLabels_(const std::string& labels);
    void generatePatterns_(int max_labelled);

    std::vector<std::vector<std::string>> samples_labels_;
    std::vector<MultiplexDeltaMasses> delta_masses_list_;
    std::map<std::string, double> masses_;
  };
} // namespace Zelvor

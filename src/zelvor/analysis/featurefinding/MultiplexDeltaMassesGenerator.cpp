/*
 * Keeps a fixed database of isotopic and chemical labels, and turns a labels string such as
 * "[][Lys8,Arg10]" into per-channel label names and all the mass patterns a peptide can show. The
 * constructor builds the mass table from the database, with supplied overrides applied, then
 * parses the string, then enumerates patterns; the patterns need both the parsed channels and the
 * masses. A pattern assigns a count to each labelled residue, up to 'max_labelled' + 1 in total,
 * with the N-terminus counted once when labelled. It then gives each channel's shift relative to
 * channel 0, drops duplicate shifts and sorts by the largest shift. The lookup methods translate
 * between short names, Unimod names, sites and masses.
 */
#include <zelvor/analysis/featurefinding/MultiplexDeltaMassesGenerator.h>

#include <zelvor/base/Exception.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>
#include <sstream>

namespace Zelvor
{
  namespace
  {
    // Names the channel of an empty bracket. It has no database entry and a mass of 0.
    const std::string NO_LABEL = "no_label";

    // Returns nullptr for a name not in the database.
    const MultiplexDeltaMassesGenerator::Label* findLabel(const std::string& short_name)
    {
      for (const auto& label : MultiplexDeltaMassesGenerator::labelDatabase())
      {
        if (label.short_name == short_name) return &label;
      }
      return nullptr;
    }

    // Whitespace-only text gives "".
    std::string trimmed(const std::string& text)
    {
      const auto first = text.find_first_not_of(" \t\r\n");
      if (first == std::string::npos) return "";
      const auto last = text.find_last_not_of(" \t\r\n");
      return text.substr(first, last - first + 1);
    }

    // Comma-separated list of all short names, used in error messages.
    std::string knownNames()
    {
      std::string names;
      for (const auto& label : MultiplexDeltaMassesGenerator::labelDatabase())
      {
        if (!names.empty()) names += ", ";
        names += label.short_name;
      }
      return names;
    }
  } // namespace

  const std::vector<MultiplexDeltaMassesGenerator::Label>& MultiplexDeltaMassesGenerator::labelDatabase()
  {
    // Built once, on the first call. Sites use 'n' for the peptide N-terminus. Arg6 and Lys6 share
    // one Unimod name and differ only in site.
    static const std::vector<Label> database = {
      {"Arg6", "Label:13C(6)", "R", 6.0201290268, 0, false},
      {"Arg10", "Label:13C(6)15N(4)", "R", 10.0082686, 0, false},
      {"Lys4", "Label:2H(4)", "K", 4.0251069836, 4, false},
      {"Lys6", "Label:13C(6)", "K", 6.0201290268, 0, false},
      {"Lys8", "Label:13C(6)15N(2)", "K", 8.0141988132, 0, false},
      {"Leu3", "Label:2H(3)", "L", 3.01883, 3, false},
      {"Dimethyl0", "Dimethyl", "nK", 28.0313, 0, true},
      {"Dimethyl4", "Dimethyl:2H(4)", "nK", 32.056407, 4, true},
      {"Dimethyl6", "Dimethyl:2H(4)13C(2)", "nK", 34.063117, 4, true},
      {"Dimethyl8", "Dimethyl:2H(6)13C(2)", "nK", 36.07567, 6, true},
      {"ICPL0", "ICPL", "nK", 105.021464, 0, true},
      {"ICPL4", "ICPL:2H(4)", "nK", 109.046571, 4, true},
      {"ICPL6", "ICPL:13C(6)", "nK", 111.041593, 0, true},
      {"ICPL10", "ICPL:13C(6)2H(4)", "nK", 115.0667, 4, true},
    };
    return database;
  }

  Param MultiplexDeltaMassesGenerator::defaultLabelMassShifts()
  {
    Param param;
    for (const auto& label : labelDatabase())
    {
      // One parameter per label, defaulting to the database mass and never negative.
      param.setValue(label.short_name, label.delta_mass, "Mass shift of " + label.short_name + " (Unimod " + label.long_name + ") in Da");
      param.setMinFloat(label.short_name, 0.0);
    }
    return param;
  }

  MultiplexDeltaMassesGenerator::MultiplexDeltaMassesGenerator(const std::string& labels, int max_labelled,
                                                               const std::map<std::string, double>& label_masses)
  {
    if (max_labelled < 0)
    {
      throw Exception::InvalidParameter(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                        "The maximum number of labelled amino acids must not be negative.");
    }
    for (const auto& label : labelDatabase()) masses_[label.short_name] = label.delta_mass;
    for (const auto& [name, mass] : label_masses)
    {
      // Names not in the database are ignored.
      if (masses_.count(name) > 0) masses_[name] = mass;
    }
    parseLabels_(labels);
    generatePatterns_(max_labelled);
  }

  void MultiplexDeltaMassesGenerator::parseLabels_(const std::string& labels)
  {
    const auto fail = [&labels](const std::string& why) {
      throw Exception::InvalidParameter(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                        "Cannot read the labels '" + labels + "': " + why);
    };
    // Grammar: brackets separated only by whitespace, each holding comma-separated known names.
    // "[][Lys8,Arg10]" gives {"no_label"} and {"Lys8", "Arg10"}.
    std::size_t pos = 0;
    while (true)
    {
      while (pos < labels.size() && std::isspace(static_cast<unsigned char>(labels[pos]))) ++pos;
      if (pos == labels.size()) break;
      if (labels[pos] != '[') fail("expected '[' at position " + std::to_string(pos + 1) + ".");
      // The first ']' after the '[' closes the bracket; a '[' inside it is refused next.
      const auto close = labels.find(']', pos + 1);
      if (close == std::string::npos) fail("a bracket is not closed.");
      const std::string inner = labels.substr(pos + 1, close - pos - 1);
      if (inner.find('[') != std::string::npos) fail("brackets must not be nested.");
      std::vector<std::string> names;
      // An empty or whitespace-only bracket is an unlabelled channel.
      if (!trimmed(inner).empty())
      {
        std::stringstream parts(inner);
        std::string part;
        // "Lys8,,Arg10" yields an empty part and fails.
        while (std::getline(parts, part, ','))
        {
          const std::string name = trimmed(part);
          if (name.empty()) fail("an empty label name in '[" + inner + "]'.");
          if (findLabel(name) == nullptr) fail("unknown label '" + name + "' (known: " + knownNames() + ").");
          if (std::find(names.begin(), names.end(), name) != names.end())
          {
            fail("label '" + name + "' appears twice in '[" + inner + "]'.");
          }
          names.push_back(name);
        }
        // A trailing comma yields no empty part from getline, so it is checked separately.
        if (!inner.empty() && trimmed(inner).back() == ',') fail("an empty label name in '[" + inner + "]'.");
      }
      if (names.empty()) names.push_back(NO_LABEL);
      samples_labels_.push_back(names);
      pos = close + 1;
    }
    // An empty or blank string gives no channels and fails.
    if (samples_labels_.empty()) fail("no channel is given; write one bracket per channel, e.g. [][Lys8,Arg10].");
  }

  void MultiplexDeltaMassesGenerator::generatePatterns_(int max_labelled)
  {
    // Sites of any label, and per channel the label on each site.
    std::string sites;
    std::vector<std::map<char, std::string>> channel_sites(samples_labels_.size());
    for (std::size_t c = 0; c < samples_labels_.size(); ++c)
    {
      for (const auto& name : samples_labels_[c])
      {
        if (name == NO_LABEL) continue;
        for (char site : findLabel(name)->sites)
        {
          // Two labels of one channel on the same site are refused, e.g. "[Lys4,Lys8]".
          const auto [it, inserted] = channel_sites[c].emplace(site, name);
          if (!inserted)
          {
            throw Exception::InvalidParameter(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                              "Labels '" + it->second + "' and '" + name + "' of channel " + std::to_string(c + 1) +
                                                " label the same amino acid.");
          }
          if (sites.find(site) == std::string::npos) sites += site;
        }
      }
    }
    // Sorting makes the enumeration order fixed; 'n' sorts after the upper-case residue letters.
    std::sort(sites.begin(), sites.end());
    // With no labels at all, no pattern is generated.
    if (sites.empty()) return;

    const bool n_term = sites.find('n') != std::string::npos;
    std::string residues;
    for (char s : sites)
    {
      if (s != 'n') residues += s;
    }
    // A labelled N-terminus already shifts the mass, so zero labelled residues is allowed only
    // then.
    const int min_total = n_term ? 0 : 1;
    // The N-terminus is not counted against this limit.
    const int max_total = max_labelled + 1;

    std::set<std::vector<long long>> seen;
    std::vector<int> counts(residues.size(), 0);
    const auto emit = [&]() {
      std::vector<MultiplexDeltaMasses::DeltaMass> pattern;
      double base = 0.0;
      std::vector<long long> key;
      for (std::size_t c = 0; c < samples_labels_.size(); ++c)
      {
        double mass = 0.0;
        MultiplexDeltaMasses::LabelSet set;
        const auto add = [&](char site, int count) {
          const auto it = channel_sites[c].find(site);
          if (it == channel_sites[c].end() || count == 0) return;
          mass += count * masses_.at(it->second);
          for (int i = 0; i < count; ++i) set.insert(it->second);
        };
        if (n_term) add('n', 1);
        for (std::size_t r = 0; r < residues.size(); ++r) add(residues[r], counts[r]);
        // Shifts are relative to channel 0, whose own shift is always 0.
        if (c == 0) base = mass;
        // Only a channel consisting of "no_label" alone gets that name in its label set.
        if (set.empty() && samples_labels_[c].size() == 1 && samples_labels_[c][0] == NO_LABEL) set.insert(NO_LABEL);
        pattern.emplace_back(mass - base, set);
        // Shifts rounded to 1e-6 Da form the duplicate key, so different counts with the same
        // shifts are kept once, the first enumerated.
        key.push_back(std::llround((mass - base) * 1e6));
      }
      if (seen.insert(key).second) delta_masses_list_.emplace_back(std::move(pattern));
    };
    // Depth-first over every count vector with a total up to max_total. With "[][Lys8,Arg10]" and
    // max 0, it emits R=1 (10.0083) and then K=1 (8.0142).
    std::function<void(std::size_t, int)> enumerate = [&](std::size_t index, int total) {
      if (index == residues.size())
      {
        if (total >= min_total) emit();
        return;
      }
      for (int n = 0; total + n <= max_total; ++n)
      {
        counts[index] = n;
        enumerate(index + 1, total + n);
      }
      // Reset, so sibling branches start from zero counts.
      counts[index] = 0;
    };
    enumerate(0, 0);

    // Stable, so patterns with equal largest shifts keep their enumeration order. The example
    // above ends as Lys8 first, then Arg10.
    std::stable_sort(delta_masses_list_.begin(), delta_masses_list_.end(), [](const MultiplexDeltaMasses& a, const MultiplexDeltaMasses& b) {
      const auto largest = [](const MultiplexDeltaMasses& p) {
        double m = 0.0;
        for (const auto& d : p.getDeltaMasses()) m = std::max(m, d.delta_mass);
        return m;
      };
      return largest(a) < largest(b);
    });
  }

  std::string MultiplexDeltaMassesGenerator::getLabelLong(const std::string& short_name) const
  {
    const Label* label = findLabel(short_name);
    return label == nullptr ? std::string() : label->long_name;
  }

  // The site picks between labels sharing a Unimod name; "Label:13C(6)" at 'K' gives "Lys6".
  // Unknown combinations give "".
  std::string MultiplexDeltaMassesGenerator::getLabelShort(const std::string& long_name, char site) const
  {
    for (const auto& label : labelDatabase())
    {
      if (label.long_name == long_name && label.sites.find(site) != std::string::npos) return label.short_name;
    }
    return "";
  }

  unsigned MultiplexDeltaMassesGenerator::getDeuteriumCount(const std::string& short_name) const
  {
    const Label* label = findLabel(short_name);
    // An unknown name gives 0.
    return label == nullptr ? 0 : label->deuterium;
  }

  bool MultiplexDeltaMassesGenerator::isChemicalLabel(const std::string& short_name)
  {
    const Label* label = findLabel(short_name);
    return label != nullptr && label->chemical;
  }

  double MultiplexDeltaMassesGenerator::getLabelMass(const std::string& short_name) const
  {
    // Masses come from the table that holds the overrides. Names missing from it throw
    // ElementNotFound.
    if (short_name == NO_LABEL) return 0.0;
    const auto it = masses_.find(short_name);
    if (it == masses_.end()) throw Exception::ElementNotFound(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, short_name);
    return it->second;
  }
} // namespace Zelvor

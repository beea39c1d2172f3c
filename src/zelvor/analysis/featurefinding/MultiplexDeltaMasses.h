// One mass pattern of a labelled peptide: per channel (in channel order) the mass shift relative to the
// first channel and the labels that make it.
#pragma once

#include <set>
#include <string>
#include <vector>

namespace Zelvor
{
  class MultiplexDeltaMasses
  {
  public:
    // Label short names with their multiplicity, e.g. {"Arg10", "Lys8", "Lys8"}.
    using LabelSet = std::multiset<std::string>;

    struct DeltaMass
    {
      double delta_mass = 0.0;
      LabelSet label_set;

      DeltaMass() = default;
      DeltaMass(double mass, LabelSet labels) : delta_mass(mass), label_set(std::move(labels)) {}
      bool operator==(const DeltaMass& other) const = default;
    };

    MultiplexDeltaMasses() = default;
    explicit MultiplexDeltaMasses(std::vector<DeltaMass> delta_masses) : delta_masses_(std::move(delta_masses)) {}

    const std::vector<DeltaMass>& getDeltaMasses() const { return delta_masses_; }
    std::vector<DeltaMass>& getDeltaMasses() { return delta_masses_; }

    bool operator==(const MultiplexDeltaMasses& other) const = default;

  private:
    std::vector<DeltaMass> delta_masses_;
  };
} // namespace Zelvor

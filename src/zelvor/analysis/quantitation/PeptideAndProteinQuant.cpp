/*
 * Builds peptide and protein abundances from a consensus map in three ordered steps, with results
 * shared through peptides_, proteins_ and columns_. readQuantData fills each peptide's per-charge,
 * per-column intensities and accessions, and resets all three members. quantifyPeptides collapses
 * charges into total_abundances. quantifyProteins groups peptides unique to one indistinguishable
 * group and aggregates the top ones per column. Skipping a step leaves the next one working on
 * empty or stale vectors. annotateQuantificationsToProteins copies protein results onto the run's
 * hits.
 */
#include <zelvor/analysis/quantitation/PeptideAndProteinQuant.h>

#include <zelvor/base/Median.h>
#include <zelvor/kernel/ConsensusMap.h>
#include <zelvor/kernel/ExperimentalDesign.h>
#include <zelvor/kernel/PeptideIdentification.h>
#include <zelvor/kernel/ProteinIdentification.h>
#include <zelvor/base/ParamFlag.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <set>
#include <unordered_map>

namespace Zelvor
{
  namespace
  {
    constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

    // NaN, infinities, zero and negative intensities all count as missing.
    bool usable(double value) { return std::isfinite(value) && value > 0.0; }

    // A NaN target means missing: the first usable value replaces it, and later ones add to it.
    // Unusable values are ignored, so a column stays NaN until it gets a usable intensity.
    void addTo(double& target, double value)
    {
      if (!usable(value)) return;
      target = std::isnan(target) ? value : target + value;
    }

    // Empty input gives NaN. For {2, 4, 9}, "sum" gives 15, "mean" 5, and any other method falls
    // to median.
    double aggregate(std::vector<double> values, const std::string& method)
    {
      if (values.empty()) return NaN;
      if (method == "sum") return std::accumulate(values.begin(), values.end(), 0.0);
      if (method == "mean") return std::accumulate(values.begin(), values.end(), 0.0) / double(values.size());
      return median(std::move(values));
    }
  } // namespace

  PeptideAndProteinQuant::PeptideAndProteinQuant() : DefaultParamHandler("PeptideAndProteinQuant")
  {
    // With 0 every quantified unique peptide of a group is used (see the top > 0 checks in
    // quantifyProteins).
    defaults_.setValue("top:N", 3, "Number of most abundant peptides per protein used for its abundance (0: all).");
    defaults_.setMinInt("top:N", 0);
    defaults_.setValue("top:aggregate", "median", "How the abundances of the chosen peptides are combined per column.");
    defaults_.setValidStrings("top:aggregate", {"median", "mean", "sum"});
    defaults_.setValue("top:include_all", "false", "Also quantify proteins with fewer than 'top:N' peptides.");
    defaults_.setValidStrings("top:include_all", {"true", "false"});
    defaults_.setSectionDescription("top", "Protein quantification from the most abundant peptides.");
    defaults_.setValue("best_charge_and_fraction", "false",
                       "Use only the charge state with the highest total abundance of each peptide (else the sum over charges).");
    defaults_.setValidStrings("best_charge_and_fraction", {"true", "false"});
    defaultsToParam_();
  }

  void PeptideAndProteinQuant::readQuantData(const ConsensusMap& map, const ExperimentalDesign&)
  {
    peptides_.clear();
    proteins_.clear();
    columns_.clear();
    // Maps a column header's map index to its position in columns_, which fixes the order of every
    // per-column vector.
    std::unordered_map<std::uint64_t, std::size_t> column_of;
    for (const auto& [index, header] : map.getColumnHeaders())
    {
      column_of[index] = columns_.size();
      columns_.push_back(index);
    }
    for (const auto& feature : map)
    {
      const PeptideHit* hit = nullptr;
      // Only the first identification that has hits counts, and only its first hit; a feature
      // without any hit is skipped.
      for (const auto& id : feature.getPeptideIdentifications())
      {
        if (id.getHits().empty()) continue;
        hit = &id.getHits().front();
        break;
      }
      if (!hit) continue;
      // Features with the same sequence string share one entry, so their intensities add per
      // charge and column.
      PeptideData& data = peptides_[hit->getSequence().toString()];
      auto& values = data.abundance_per_charge[hit->getCharge()];
      // A charge seen for the first time starts with all columns missing.
      if (values.empty()) values.assign(columns_.size(), NaN);
      for (const auto& handle : feature.getFeatures())
      {
        const auto it = column_of.find(handle.getMapIndex());
        // Handles whose map index has no column header are dropped.
        if (it != column_of.end()) addTo(values[it->second], handle.getIntensity());
      }
      // The set merges accessions across features, deduplicated and in sorted order.
      std::set<std::string> accessions(data.accessions.begin(), data.accessions.end());
      for (const auto& a : hit->extractProteinAccessionsSet()) accessions.insert(a);
      data.accessions.assign(accessions.begin(), accessions.end());
      // Counts the features that contributed to this peptide.
      ++data.psm_count;
    }
  }

  void PeptideAndProteinQuant::quantifyPeptides(const PeptideIdentificationList&)
  {
    const bool best_charge = getFlag(param_, "best_charge_and_fraction");
    for (auto& [sequence, data] : peptides_)
    {
      data.total_abundances.assign(columns_.size(), NaN);
      if (best_charge)
      {
        const std::vector<double>* best = nullptr;
        // Starting below 0 means a charge whose columns are all missing (sum 0) is still chosen.
        // The strict > keeps the lowest charge on ties, since std::map iterates charges in
        // ascending order.
        double best_sum = -1.0;
        for (const auto& [charge, values] : data.abundance_per_charge)
        {
          double sum = 0.0;
          for (double v : values)
            if (usable(v)) sum += v;
          if (sum > best_sum) best_sum = sum, best = &values;
        }
        // Copies the chosen charge's per-column values unchanged, NaN included.
        if (best) data.total_abundances = *best;
      }
      else
      {
        for (const auto& [charge, values] : data.abundance_per_charge)
          for (std::size_t c = 0; c < values.size(); ++c) addTo(data.total_abundances[c], values[c]);
      }
    }
  }

  void PeptideAndProteinQuant::quantifyProteins(const ProteinIdentification& run)
  {
    proteins_.clear();
    // top:N has a minimum of 0, so the int converts to size_t without going negative.
    const std::size_t top = std::size_t(int(param_.getValue("top:N")));
    const std::string method = param_.getValue("top:aggregate").toString();
    const bool include_all = getFlag(param_, "top:include_all");

    std::unordered_map<std::string, std::size_t> group_of;
    const auto& groups = run.getIndistinguishableProteins();
    for (std::size_t g = 0; g < groups.size(); ++g)
      for (const auto& a : groups[g].accessions) group_of.emplace(a, g);

    // Peptides whose proteins all lie in one group.
    std::vector<std::vector<const PeptideData*>> unique_peptides(groups.size());
    for (const auto& [sequence, data] : peptides_)
    {
      std::set<std::size_t> gs;
      // A peptide without accessions, or with any accession outside every group, is never unique.
      bool known = !data.accessions.empty();
      for (const auto& a : data.accessions)
      {
        const auto it = group_of.find(a);
        if (it == group_of.end()) known = false;
        else gs.insert(it->second);
      }
      if (known && gs.size() == 1) unique_peptides[*gs.begin()].push_back(&data);
    }

    for (std::size_t g = 0; g < groups.size(); ++g)
    {
      // A copy, because unique_peptides[g].size() is still needed below for available_peptides.
      auto peptides = unique_peptides[g];
      if (peptides.empty()) continue;
      // Most abundant first: more quantified columns, then a larger mean.
      auto summary = [](const PeptideData* p) {
        std::size_t n = 0;
        double sum = 0.0;
        for (double v : p->total_abundances)
          if (usable(v)) ++n, sum += v;
        return std::make_pair(n, n ? sum / double(n) : 0.0);
      };
      // summary pairs compare count first, then mean: (3, 100) ranks above (2, 1000). stable_sort
      // keeps the alphabetical order of peptides_ among ties.
      std::stable_sort(peptides.begin(), peptides.end(), [&](const PeptideData* a, const PeptideData* b) { return summary(a) > summary(b); });
      // Peptides with no usable column cannot contribute to any column and are dropped before the
      // top-N cut.
      peptides.erase(std::remove_if(peptides.begin(), peptides.end(), [&](const PeptideData* p) { return summary(p).first == 0; }),
                     peptides.end());
      if (peptides.empty()) continue;
      // With top = 3 and two quantified peptides, the group is skipped unless include_all is set,
      // in which case both are used.
      if (top > 0 && peptides.size() < top && !include_all) continue;
      if (top > 0 && peptides.size() > top) peptides.resize(top);

      ProteinData protein;
      protein.accessions = groups[g].accessions;
      // Counts every unique peptide, including those dropped above for having no usable column.
      protein.available_peptides = unique_peptides[g].size();
      protein.peptide_count = peptides.size();
      protein.total_abundances.assign(columns_.size(), NaN);
      for (std::size_t c = 0; c < columns_.size(); ++c)
      {
        std::vector<double> values;
        for (const PeptideData* p : peptides)
          if (usable(p->total_abundances[c])) values.push_back(p->total_abundances[c]);
        // Only peptides with a usable value in column c enter it, so different columns can rest on
        // different peptides. A column where none has one stays NaN.
        protein.total_abundances[c] = aggregate(values, method);
      }
      // Keyed by the group's first accession, replacing any earlier entry with the same key.
      proteins_[groups[g].accessions.front()] = std::move(protein);
    }
  }

  void PeptideAndProteinQuant::annotateQuantificationsToProteins(const ProteinQuant& results, ProteinIdentification& run, bool all_members)
  {
    std::unordered_map<std::string, const ProteinData*> by_accession;
    for (const auto& [leader, data] : results)
    {
      if (all_members)
        for (const auto& a : data.accessions) by_accession[a] = &data;
      else by_accession[leader] = &data;
    }
    for (auto& hit : run.getHits())
    {
      const auto it = by_accession.find(hit.getAccession());
      if (it == by_accession.end()) continue;
      // Only hits whose accession is in the map get annotated; other hits keep their meta values.
      hit.setMetaValue("abundances", it->second->total_abundances);
      hit.setMetaValue("num_quantified_peptides", static_cast<int>(it->second->peptide_count));
    }
  }
} // namespace Zelvor

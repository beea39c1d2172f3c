/*
 * Builds the synthetic duplex SILAC data of the labelled quantification tests. labeledPeptides
 * draws one peptide list, and labeledRunMap turns that same list into one consensus map per run.
 * Every run therefore shares sequences, proteins and ratios, while its retention times,
 * intensities and scores vary with its own seed. Both functions draw from a std::mt19937 in a
 * fixed order, so equal arguments and seeds give equal output.
 */
#include "LabeledRunMaps.h"

#include <zelvor/chemistry/AASequence.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace ZelvorTest
{
  using namespace Zelvor;

  std::vector<LabeledPeptide> labeledPeptides(std::size_t proteins, std::size_t peptides_per_protein, const std::vector<double>& ratios,
                                              std::size_t decoys, unsigned seed)
  {
    // Each peptide draws from this one generator in a fixed order (length, residues, retention
    // time), so the list depends on the seed and on the order of calls: targets first, then
    // decoys.
    std::mt19937 random(seed);
    // Neither K nor R is among these letters, so the K appended below is each peptide's only
    // lysine, and a peptide has 7 to 13 residues.
    static const std::string residues = "ACDEFGHILMNPQSTVWY";
    std::uniform_int_distribution<std::size_t> residue(0, residues.size() - 1);
    std::uniform_int_distribution<int> length(6, 12);
    std::uniform_real_distribution<double> rt(600.0, 4800.0);
    std::vector<LabeledPeptide> peptides;
    const auto make = [&](const std::string& protein, double ratio, bool decoy) {
      LabeledPeptide peptide;
      const int n = length(random);
      for (int i = 0; i < n; ++i) peptide.sequence += residues[residue(random)];
      peptide.sequence += 'K';
      peptide.protein = protein;
      peptide.rt = rt(random);
      // Monoisotopic mass plus two protons, halved: the m/z at charge 2.
      peptide.mz = (AASequence::fromString(peptide.sequence).getMonoWeight() + 2 * 1.007276) / 2.0;
      peptide.ratio = ratio;
      peptide.decoy = decoy;
      peptides.push_back(peptide);
    };
    for (std::size_t p = 0; p < proteins; ++p)
      for (std::size_t k = 0; k < peptides_per_protein; ++k) make("PROT" + std::to_string(p), ratios[p % ratios.size()], false);
    for (std::size_t d = 0; d < decoys; ++d) make("DECOY_UNPAIRED" + std::to_string(d), 1.0, true);
    return peptides;
  }

  ConsensusMap labeledRunMap(const std::string& file, const std::vector<LabeledPeptide>& peptides, double scale, double offset, double wobble,
                             double noise, unsigned seed)
  {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> jitter(-1.0, 1.0);
    // Light intensities are log-normal with median e^13, about 4.4e5.
    std::lognormal_distribution<double> abundance(13.0, 1.0);
    ConsensusMap map;
    map.setExperimentType("labeled_MS1");
    ConsensusMap::ColumnHeader light, heavy;
    light.filename = heavy.filename = file;
    light.label = "no_label";
    heavy.label = "Lys8Arg10";
    light.setMetaValue("channel_id", 0);
    heavy.setMetaValue("channel_id", 1);
    light.size = heavy.size = peptides.size();
    map.getColumnHeaders()[0] = light;
    map.getColumnHeaders()[1] = heavy;

    ProteinIdentification run;
    run.setIdentifier("search_" + file);
    run.setSearchEngine("GeneratedSearch");
    run.setScoreType("Posterior Error Probability");
    run.setHigherScoreBetter(false);
    run.setPrimaryMSRunPath({file});
    run.getSearchParameters().fixed_modifications = {"Carbamidomethyl (C)"};
    run.getSearchParameters().variable_modifications = {"Label:13C(6)15N(2) (K)"};
    std::vector<std::string> seen;
    // Each peptide takes three consecutive ids (feature, light handle, heavy handle): the first
    // peptide gets 1001, 1002 and 1003.
    std::uint64_t uid = 1000;
    for (const auto& peptide : peptides)
    {
      // A linear search keeps one ProteinHit per protein name, in first-seen order.
      if (std::find(seen.begin(), seen.end(), peptide.protein) == seen.end())
      {
        seen.push_back(peptide.protein);
        ProteinHit hit(0.0, 1, peptide.protein, "");
        hit.setMetaValue("target_decoy", peptide.decoy ? "decoy" : "target");
        run.insertHit(hit);
      }
      // Run distortion: with rt 600, scale 1, offset 0 and wobble 10 this gives 600 + 10 sin(2),
      // about 609.1 s.
      const double rt = peptide.rt * scale + offset + wobble * std::sin(peptide.rt / 300.0);
      const double light_intensity = abundance(random);
      // With noise 0.1 and ratio 2, the heavy intensity lies between 1.8 and 2.2 times the light
      // one.
      const double heavy_intensity = light_intensity * peptide.ratio * (1.0 + noise * jitter(random));
      ConsensusFeature feature;
      feature.setRT(rt);
      feature.setMZ(peptide.mz);
      feature.setCharge(2);
      feature.setIntensity(light_intensity + heavy_intensity);
      feature.setUniqueId(++uid);
      feature.insert(FeatureHandle(0, ++uid, rt, peptide.mz, light_intensity, 2));
      // The heavy handle is 8.0142 / 2 higher in m/z: the mass shift divided by charge 2.
      feature.insert(FeatureHandle(1, ++uid, rt, peptide.mz + 8.0142 / 2.0, heavy_intensity, 2));
      PeptideIdentification id;
      // The identification's RT lies up to 2 s off the feature's.
      id.setRT(rt + 2.0 * jitter(random));
      id.setMZ(peptide.mz);
      id.setIdentifier(run.getIdentifier());
      id.setScoreType("Posterior Error Probability");
      id.setHigherScoreBetter(false);
      id.setMetaValue("map_index", 0);
      // Decoy scores fall in 0.3..0.9 and target scores in 0.001..0.003; lower is better, as set
      // above.
      const double pep = peptide.decoy ? 0.3 + 0.3 * (1.0 + jitter(random)) : 0.001 * (2.0 + jitter(random));
      PeptideHit hit(pep, 1, 2, AASequence::fromString(peptide.sequence));
      hit.addPeptideEvidence(PeptideEvidence(peptide.protein));
      hit.setTargetDecoyType(peptide.decoy ? "decoy" : "target");
      id.insertHit(hit);
      feature.getPeptideIdentifications().push_back(id);
      map.push_back(feature);
    }
    map.getProteinIdentifications().push_back(run);
    map.setUniqueId(static_cast<std::uint64_t>(seed) + 1);
    map.updateRanges();
    return map;
  }
} // namespace ZelvorTest

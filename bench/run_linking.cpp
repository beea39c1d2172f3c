// Times the identification-based alignment (with b-spline fit and transformation) and the QT linking of
// generated duplex runs: usage run_linking [RUNS] [PEPTIDES]. Each run holds 80% of the peptides, shifted
// and stretched in retention time.
#include <zelvor/analysis/alignment/FeatureGroupingAlgorithmQT.h>
#include <zelvor/analysis/alignment/MapAlignmentAlgorithmIdentification.h>
#include <zelvor/analysis/alignment/MapAlignmentTransformer.h>
#include <zelvor/chemistry/AASequence.h>
#include <zelvor/kernel/ConsensusMap.h>
#include <zelvor/kernel/TransformationDescription.h>

#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <iostream>
#include <random>
#include <string>

using namespace Zelvor;

int main(int argc, char** argv)
{
  // Defaults: 4 runs of 20000 peptides.
  const std::size_t runs = argc > 1 ? std::stoul(argv[1]) : 4;
  const std::size_t peptides = argc > 2 ? std::stoul(argv[2]) : 20000;
  // A fixed seed gives the same peptides and run contents on every invocation.
  std::mt19937 random(5);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  static const std::string residues = "ACDEFGHILMNPQSTVWY";
  struct Peptide
  {
    AASequence sequence;
    double rt, mz;
  };
  std::vector<Peptide> truth;
  for (std::size_t p = 0; p < peptides; ++p)
  {
    std::string text;
    // 7 to 16 residues from an alphabet without K or R, then a K, so each peptide has 8 to 17
    // residues and its only K at the end.
    const int length = 7 + static_cast<int>(unit(random) * 10);
    // The modulo keeps the index inside the alphabet.
    for (int i = 0; i < length; ++i) text += residues[static_cast<std::size_t>(unit(random) * residues.size()) % residues.size()];
    text += 'K';
    const AASequence sequence = AASequence::fromString(text);
    // The true RT is uniform over 300-6300 s; m/z is taken at charge 2.
    truth.push_back({sequence, 300.0 + unit(random) * 6000.0, sequence.getMZ(2)});
  }
  std::vector<ConsensusMap> maps(runs);
  std::uint64_t uid = 1;
  for (std::size_t r = 0; r < runs; ++r)
  {
    ConsensusMap& map = maps[r];
    // Two columns per run: index 0 unlabelled, index 1 labelled.
    map.setExperimentType("labeled_MS1");
    for (std::uint64_t c = 0; c < 2; ++c)
    {
      ConsensusMap::ColumnHeader header;
      header.filename = "run" + std::to_string(r) + ".mzML";
      header.label = c == 0 ? "no_label" : "Lys8Arg10";
      header.setMetaValue("channel_id", static_cast<int>(c));
      map.getColumnHeaders()[c] = header;
    }
    for (const auto& peptide : truth)
    {
      // Each peptide is kept with probability 0.8, drawn separately for every run, so runs share
      // only part of their peptides.
      if (unit(random) > 0.8) continue;
      // RT is stretched 1% and shifted 60 s per run index, plus a sine term that is the same in
      // every run; a peptide at 1000 s lands near 1018.2 s in run 0 and 1158.2 s in run 2.
      const double rt = peptide.rt * (1.0 + 0.01 * static_cast<double>(r)) + 60.0 * static_cast<double>(r) + 20.0 * std::sin(peptide.rt / 500.0);
      ConsensusFeature feature;
      feature.setRT(rt);
      feature.setMZ(peptide.mz);
      feature.setCharge(2);
      feature.setIntensity(2e6);
      // Handle map index 1 sits at a fixed m/z offset from map index 0; uid keeps every handle id
      // unique across all runs.
      feature.insert(FeatureHandle(0, uid++, rt, peptide.mz, 1e6, 2));
      feature.insert(FeatureHandle(1, uid++, rt, peptide.mz + 4.0071, 1e6, 2));
      PeptideIdentification id;
      id.setRT(rt);
      // Score 0.01 with lower better; map_index 0 ties the identification to the first column.
      id.setHigherScoreBetter(false);
      id.setMetaValue("map_index", 0);
      id.insertHit(PeptideHit(0.01, 1, 2, peptide.sequence));
      feature.getPeptideIdentifications().push_back(id);
      map.push_back(feature);
    }
    // Each column's size is set only after the map is filled, so it equals the feature count.
    for (auto& [index, header] : map.getColumnHeaders()) header.size = map.size();
  }

  // The clock starts after generation, so only alignment and linking are timed.
  const auto start = std::chrono::steady_clock::now();
  MapAlignmentAlgorithmIdentification aligner;
  Param alignment = aligner.getDefaults();
  alignment.setValue("use_feature_rt", "true");
  alignment.setValue("max_rt_shift", 0.1);
  aligner.setParameters(alignment);
  std::vector<TransformationDescription> transformations;
  aligner.align(maps, transformations);
  double residual = 0.0;
  for (std::size_t r = 0; r < runs; ++r)
  {
    // After the b-spline fit, the 100th percentile of residuals, taken over all runs, becomes the
    // largest residual.
    transformations[r].fitModel("b_spline", TransformationDescription::getDefaultParameters("b_spline"));
    residual = std::max(residual, transformations[r].getStatistics().percentiles_after.at(100));
    MapAlignmentTransformer::transformRetentionTimes(maps[r], transformations[r]);
  }
  const auto aligned = std::chrono::steady_clock::now();
  FeatureGroupingAlgorithmQT grouping;
  Param linking = grouping.getDefaults();
  // The RT tolerance is at least 2 * 120 + 80 = 320 s and grows with the residual: 200 s gives 480
  // s.
  linking.setValue("distance_RT:max_difference", 2.0 * std::max(residual, 120.0) + 80.0);
  linking.setValue("distance_MZ:max_difference", 10.0);
  linking.setValue("distance_MZ:unit", "ppm");
  linking.setValue("use_identifications", "true");
  grouping.setParameters(linking);
  ConsensusMap linked;
  grouping.group(maps, linked);
  const auto done = std::chrono::steady_clock::now();

  std::size_t complete = 0;
  // A consensus feature is complete when it holds 2 * runs elements, both channels of every run.
  for (const auto& feature : linked) complete += feature.size() == 2 * runs ? 1 : 0;
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::cout << runs << " runs, " << peptides << " peptides: alignment " << std::chrono::duration<double>(aligned - start).count()
            << " s (largest residual " << residual << " s), linking " << std::chrono::duration<double>(done - aligned).count() << " s into "
            << linked.size() << " features (" << complete << " in every run); peak memory " << usage.ru_maxrss / 1024 << " MiB" << std::endl;
  return 0;
}

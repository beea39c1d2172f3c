// A window's assays are extracted in units of nearby RT, yet its results (scored assays, feature
// records, chromatograms written) come out in library order, the same for any unit size and
// thread count.
#include <zelvor/analysis/dia/extraction/GlimraWorkflow.h>
#include <zelvor/analysis/dia/runs/SpectrumAccessInMemory.h>
#include <zelvor/analysis/dia/scoring/ScoringDefaults.h>
#include <zelvor/base/Param.h>
#include <zelvor/kernel/IMSDataConsumer.h>
#include <zelvor/kernel/LightTargetedExperiment.h>
#include <zelvor/kernel/MSChromatogram.h>
#include <zelvor/kernel/MSExperiment.h>
#include <zelvor/kernel/MSSpectrum.h>
#include <zelvor/kernel/TransformationDescription.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

using namespace Zelvor;

namespace
{
  constexpr int COMPOUNDS = 7;
  // Library order runs against RT: compound k elutes at 620 - 80 k s.
  double elution(int k) { return 620.0 - 80.0 * k; }
  // Fragment j of compound k lies at 300 + 40 k + 7 j; compound 2, for example, has fragments at
  // 380, 387 and 394. Since j is at most 2, a compound's fragments span 14, and the 40 spacing
  // keeps each compound's fragments clear of the others'.
  double fragment(int k, int j) { return 300.0 + 40.0 * k + 7.0 * j; }

  // One window, a spectrum every 2 s over 0-700 s, each compound's three fragments eluting as a
  // Gaussian at its RT over a little noise.
  std::shared_ptr<const MSExperiment> spectra()
  {
    auto experiment = std::make_shared<MSExperiment>();
    for (double rt = 0.0; rt <= 700.0; rt += 2.0)
    {
      MSSpectrum s;
      s.setRT(rt);
      s.setMSLevel(2);
      for (int k = 0; k < COMPOUNDS; ++k)
      {
        // The peak is a Gaussian with a 5 s sigma and a height of 1e4. At the 80 s to the next
        // compound the factor is exp(-128), so each compound's signal is confined to its own RT.
        const double height = 1e4 * std::exp(-0.5 * std::pow((rt - elution(k)) / 5.0, 2.0));
        for (int j = 0; j < 3; ++j) s.push_back(Peak1D(fragment(k, j), 20.0 + height * (1.0 + 0.3 * j)));
      }
      s.sortByPosition();
      experiment->addSpectrum(s);
    }
    return experiment;
  }

  Glimra::LightTargetedExperiment library()
  {
    Glimra::LightTargetedExperiment library;
    for (int k = 0; k < COMPOUNDS; ++k)
    {
      Glimra::LightCompound compound;
      // Compound ids "100" to "106" and transition names 1000 + 10 k + j both increase with k, so
      // the library order can be rebuilt from k alone.
      compound.id = std::to_string(100 + k);
      compound.rt = elution(k);
      compound.charge = 2;
      compound.precursor_mz = 500.0;
      library.compounds.push_back(compound);
      for (int j = 0; j < 3; ++j)
      {
        Glimra::LightTransition t;
        t.transition_name = std::to_string(1000 + 10 * k + j);
        t.peptide_ref = compound.id;
        t.product_mz = fragment(k, j);
        t.precursor_mz = compound.precursor_mz;
        t.library_intensity = 100.0 * (1.0 + 0.3 * j);
        library.transitions.push_back(t);
      }
    }
    return library;
  }

  // The consumer keeps only the native ids of chromatograms, in the order it receives them, and
  // ignores the other callbacks.
  struct ChromatogramNames : Interfaces::IMSDataConsumer
  {
    std::vector<std::string> names;
    void consumeSpectrum(MSSpectrum&) override {}
    void consumeChromatogram(MSChromatogram& c) override { names.push_back(c.getNativeID()); }
    void setExpectedSize(std::size_t, std::size_t) override {}
    void setExperimentalSettings(const ExperimentalSettings&) override {}
  };

  // Precursor id, apex RT and the first MS2 score of every record, in the order written.
  struct Written
  {
    std::vector<std::int64_t> precursors;
    std::vector<double> apexes, scores;
    std::vector<std::string> chromatograms;
    // The defaulted equality compares all four vectors element by element, with exact double
    // equality, so every variant must reproduce the reference's apexes and scores bit for bit.
    bool operator==(const Written&) const = default;
  };

  Written extract(int batch_size, int threads)
  {
    std::vector<Glimra::SwathMap> maps{Glimra::SwathMap(450.0, 550.0, 500.0, false)};
    maps[0].sptr = std::make_shared<Glimra::SpectrumAccessInMemory>(spectra());
    const auto assays = library();
    ChromExtractParams ms2;
    // The 60 s extraction window is narrower than the 80 s gap between elutions.
    ms2.rt_extraction_window = 60.0;
    ChromatogramNames chromatograms;
    Written written;
    GlimraWorkflow workflow({.outer_loop_threads = threads});
    workflow.performExtraction({.maps = maps,
                                .trafo = TransformationDescription(),
                                .ms2 = ms2,
                                .ms1 = ChromExtractParams(),
                                .scoring = scoringDefaults(),
                                .library = assays,
                                .chromatograms = &chromatograms},
                               {.batch_size = batch_size}, [&](GRZFeatureBatch&& batch) {
                                 // Records are appended in the order the callback delivers them,
                                 // so the vectors capture the order in which results are written.
                                 for (const auto& r : batch.records())
                                 {
                                   written.precursors.push_back(r.precursor_id);
                                   written.apexes.push_back(r.exp_rt);
                                   // The first score is taken in the map's iteration order, and a
                                   // record with no MS2 scores contributes 0.
                                   written.scores.push_back(r.ms2_scores.empty() ? 0.0 : r.ms2_scores.begin()->second);
                                 }
                               });
    written.chromatograms = chromatograms.names;
    return written;
  }
} // namespace

TEST(ExtractionOrder, ResultsInLibraryOrderAtAnyUnitSizeAndThreadCount)
{
  // The reference run uses batch size 0 and a single thread.
  const Written reference = extract(0, 1);
  ASSERT_FALSE(reference.precursors.empty());
  // Ascending precursor ids stand for library order, even though the RTs fall as k grows.
  EXPECT_TRUE(std::is_sorted(reference.precursors.begin(), reference.precursors.end()));
  std::vector<std::string> library_order;
  for (int k = 0; k < COMPOUNDS; ++k)
    for (int j = 0; j < 3; ++j) library_order.push_back(std::to_string(1000 + 10 * k + j));
  EXPECT_EQ(reference.chromatograms, library_order);
  // Each compound's best peak group lies at its own elution.
  EXPECT_NEAR(reference.apexes.front(), elution(0), 3.0);

  // These six combinations of unit size and thread count must each match the reference exactly.
  for (const int batch_size : {1, 2, 3})
    for (const int threads : {1, 3})
      EXPECT_TRUE(extract(batch_size, threads) == reference) << batch_size << " assays per unit, " << threads << " threads";

  // The collecting overload too.
  std::vector<Glimra::SwathMap> maps{Glimra::SwathMap(450.0, 550.0, 500.0, false)};
  maps[0].sptr = std::make_shared<Glimra::SpectrumAccessInMemory>(spectra());
  const auto assays = library();
  ChromExtractParams ms2;
  ms2.rt_extraction_window = 60.0;
  // The overload without a callback returns the scored assays instead of streaming batches.
  const auto scored = GlimraWorkflow({.outer_loop_threads = 2})
                        .performExtraction({.maps = maps,
                                            .trafo = TransformationDescription(),
                                            .ms2 = ms2,
                                            .ms1 = ChromExtractParams(),
                                            .scoring = scoringDefaults(),
                                            .library = assays});
  ASSERT_EQ(scored.size(), static_cast<std::size_t>(COMPOUNDS));
  // The k-th scored assay must be compound k, its index in the library.
  for (std::size_t k = 0; k < scored.size(); ++k) EXPECT_EQ(scored[k].compound, k);
}

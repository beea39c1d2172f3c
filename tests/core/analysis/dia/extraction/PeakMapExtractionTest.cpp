// Peak-map extraction pieces: window assignment (an MS1 map never takes a transition; diaPASEF
// windows by mobility reach), batches, extraction coordinates (a non-positive RT window is the
// whole run), the peak-map extractor on a small in-memory map and on a simulated run against its
// in-memory copy.
#include "TestSupport.h"

#include <zelvor/kernel/ExtractionCoordinates.h>
#include <zelvor/analysis/dia/extraction/GlimraHelper.h>
#include <zelvor/analysis/dia/extraction/PeakMapExtractor.h>
#include <zelvor/analysis/dia/runs/SpectrumAccessZelvorInMemory.h>
#include <zelvor/analysis/dia/runs/SwathFile.h>
#include <zelvor/base/Exception.h>
#include <zelvor/kernel/ExperimentalSettings.h>
#include <zelvor/kernel/TransformationDescription.h>

using namespace Zelvor;
using namespace ZelvorTest;

namespace
{
  // Builds a list with one compound and one transition per given precursor m/z, at index i:
  // compound id "i", charge 2, library RT 10 * i, and transition "t<i>" at product m/z 300 + i
  // that points back to it through peptide_ref. For example, index 1 gives compound "1" at RT 10
  // and transition "t1" at product m/z 301.
  Glimra::LightTargetedExperiment listOf(const std::vector<double>& precursor_mz)
  {
    Glimra::LightTargetedExperiment list;
    for (std::size_t i = 0; i < precursor_mz.size(); ++i)
    {
      Glimra::LightCompound c;
      c.id = std::to_string(i);
      c.precursor_mz = precursor_mz[i];
      c.charge = 2;
      c.rt = 10.0 * static_cast<double>(i);
      list.compounds.push_back(c);
      Glimra::LightTransition t;
      t.transition_name = "t" + std::to_string(i);
      t.peptide_ref = c.id;
      t.precursor_mz = c.precursor_mz;
      t.product_mz = 300.0 + static_cast<double>(i);
      list.transitions.push_back(t);
    }
    return list;
  }

  // A map of spectra given as (rt, [(mz, intensity, im)]).
  class SmallAccess : public Glimra::ISpectrumAccess
  {
  public:
    // Each entry is one spectrum: its RT and its peaks as (m/z, intensity, ion mobility). The
    // spectrum id is the entry's index.
    std::vector<std::pair<double, std::vector<std::tuple<double, double, double>>>> spectra;
    std::size_t getNrSpectra() const override { return spectra.size(); }
    // Copies the peaks of spectrum id into three parallel arrays, labelled by their descriptions.
    // id indexes spectra directly, so it must lie in 0 .. size - 1.
    Glimra::SpectrumPtr getSpectrumById(int id) override
    {
      auto s = std::make_shared<Glimra::GlimraSpectrum>();
      auto mz = std::make_shared<Glimra::BinaryDataArray>(), in = std::make_shared<Glimra::BinaryDataArray>(),
           im = std::make_shared<Glimra::BinaryDataArray>();
      mz->description = "m/z array";
      in->description = "intensity array";
      im->description = "Ion Mobility (MS:1002816, MS:1002814)";
      for (const auto& [m, i, k] : spectra[static_cast<std::size_t>(id)].second)
      {
        mz->data.push_back(m);
        in->data.push_back(i);
        im->data.push_back(k);
      }
      s->binary_data_arrays = {mz, in, im};
      return s;
    }
    Glimra::SpectrumMeta getSpectrumMetaById(int id) const override
    {
      Glimra::SpectrumMeta m;
      m.rt = spectra[static_cast<std::size_t>(id)].first;
      m.index = static_cast<std::size_t>(id);
      return m;
    }
    // Linear scan with an inclusive bound: rt 15 with delta 5 returns the spectra at RT 10 and 20.
    std::vector<std::size_t> getSpectraByRT(double rt, double delta) const override
    {
      std::vector<std::size_t> out;
      for (std::size_t i = 0; i < spectra.size(); ++i)
        if (std::abs(spectra[i].first - rt) <= delta) out.push_back(i);
      return out;
    }
    // The map holds no chromatograms, so the chromatogram calls return empty values.
    std::size_t getNrChromatograms() const override { return 0; }
    Glimra::ChromatogramPtr getChromatogramById(int) override { return nullptr; }
    std::string getChromatogramNativeID(int) const override { return {}; }
    // The clone copies the whole spectra vector.
    std::shared_ptr<ISpectrumAccess> lightClone() const override { return std::make_shared<SmallAccess>(*this); }
  };
} // namespace

TEST(GlimraHelper, BestMatchingWindowNeverAnMs1Map)
{
  const auto list = listOf({500.0, 510.0, 525.0, 700.0});
  std::vector<Glimra::SwathMap> maps = {
    Glimra::SwathMap(400, 1000, 500, true), // MS1, centre exactly at the first precursor
    Glimra::SwathMap(490, 530, 510, false),
    Glimra::SwathMap(500, 540, 520, false),
    Glimra::SwathMap(505, 515, 510, false), // same centre as map 1: the tie keeps map 1
  };
  std::vector<int> windows;
  // With edge distance 0, 500 goes to map 1 (centre distance 10 against 20 for map 2). 510 ties
  // between maps 1 and 3 at distance 0. 525 goes to map 2 (distance 5 against 15). Only the MS1
  // map covers 700, so it gets -1.
  GlimraHelper::assignBestMatchingWindows(list, windows, maps, 0.0);
  EXPECT_EQ(windows, (std::vector<int>{1, 1, 2, -1}));
  // The upper-edge distance excludes a window whose upper edge is too close.
  windows.clear();
  // Distance 10 changes nothing: 525 still sits 15 below map 2's upper edge of 540.
  GlimraHelper::assignBestMatchingWindows(list, windows, maps, 10.0);
  EXPECT_EQ(windows, (std::vector<int>{1, 1, 2, -1}));
  windows.clear();
  // Distance 16 excludes both windows for 525: its gap to map 1's upper edge is 530 - 525 = 5 and
  // to map 2's is 15, so it gets -1.
  GlimraHelper::assignBestMatchingWindows(list, windows, maps, 16.0);
  EXPECT_EQ(windows[2], -1);
  // Window 1 holds precursors 0 and 1, so the sub-list keeps their two compounds and two
  // transitions.
  const auto sub = GlimraHelper::subListForWindow(list, {1, 1, 2, -1}, 1);
  EXPECT_EQ(sub.transitions.size(), 2u);
  EXPECT_EQ(sub.compounds.size(), 2u);
}

// diaPASEF: a precursor goes to a window whose mobility box its extraction window meets; a box
// holding its mobility first, then the nearest box, then the nearest m/z centre.
TEST(GlimraHelper, PasefWindowByMobilityReach)
{
  const std::vector<Glimra::SwathMap> maps = {
    Glimra::SwathMap(400, 1000, 700, 0.6, 1.4, true), // MS1: never chosen
    Glimra::SwathMap(500, 525, 512.5, 0.80, 0.90, false),
    Glimra::SwathMap(500, 525, 512.5, 0.90, 1.00, false),
    Glimra::SwathMap(490, 540, 515, 0.70, 0.78, false),
  };
  struct Case
  {
    const char* name;
    double mz, im, width;
    int window;
  };
  // The width reaches half its value to each side: at mobility 1.02 the reach 0.99 .. 1.05 meets
  // box 2 (0.90 - 1.00), while at 1.05 the reach 1.02 .. 1.08 does not. At 0.785, box 3 lies 0.005
  // away and box 1 lies 0.015 away, so box 3 wins even though its m/z centre (515) is farther from
  // 510 than 512.5.
  const Case cases[] = {
    {"inside a box", 510, 0.85, 0.06, 1},
    {"a holding box before one in reach", 510, 0.905, 0.06, 2},
    {"just outside, the window meets the box", 510, 1.02, 0.06, 2},
    {"outside beyond the window's reach", 510, 1.05, 0.06, -1},
    {"a non-positive width reaches every box", 510, 1.05, -1.0, 2},
    {"the nearest box before the nearest centre", 510, 0.785, 0.06, 3},
    {"no box holds the m/z", 600, 0.85, 0.06, -1},
  };
  for (const auto& c : cases)
  {
    auto list = listOf({c.mz});
    list.compounds[0].drift_time = c.im;
    std::vector<int> windows;
    GlimraHelper::selectSwathTransitionsPasef(list, windows, 0.0, maps, c.width);
    EXPECT_EQ(windows, std::vector<int>{c.window}) << c.name;
  }
}

TEST(GlimraHelper, CompoundBatches)
{
  std::vector<double> mz(2500, 500.0);
  const auto list = listOf(mz);
  // A batch size of 1000 on 2500 compounds gives three batches of 1000, 1000 and 500.
  const std::size_t bs = GlimraHelper::effectiveBatchSize(1000, list.compounds.size());
  ASSERT_EQ(GlimraHelper::batchCount(bs, list.compounds.size()), 3u);
  std::vector<std::size_t> sizes;
  std::size_t transitions = 0;
  for (std::size_t b = 0; b < 3; ++b)
  {
    // Each compound brings its own transition along, so the transition counts add up to 2500.
    const auto batch = GlimraHelper::sliceCompoundBatch(list, bs, b);
    sizes.push_back(batch.compounds.size());
    transitions += batch.transitions.size();
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{1000, 1000, 500}));
  EXPECT_EQ(transitions, 2500u);
  // A batch size of 0 means a single batch of all compounds, and a size above the count is capped
  // at the count.
  EXPECT_EQ(GlimraHelper::effectiveBatchSize(0, 2500), 2500u);
  EXPECT_EQ(GlimraHelper::batchCount(GlimraHelper::effectiveBatchSize(0, 2500), 2500), 1u);
  EXPECT_EQ(GlimraHelper::effectiveBatchSize(5000, 2500), 2500u);
  // A batch index past the last batch yields an empty slice.
  EXPECT_TRUE(GlimraHelper::sliceCompoundBatch(list, bs, 3).compounds.empty());
}

TEST(ExtractionCoordinates, RtWindowsInRunTime)
{
  auto list = listOf({500.0, 600.0});
  // Charge 0 is set here so the MS1 isotope check below can test an unknown charge.
  list.compounds[1].charge = 0;
  TransformationDescription to_run;
  // The linear fit through (0, 100) and (100, 300) maps a library RT x to a run RT of 100 + 2x.
  to_run.setDataPoints(std::vector<std::pair<double, double>>{{0.0, 100.0}, {100.0, 300.0}});
  to_run.fitModel("linear");
  // A window of 0 or -1 makes every coordinate cover the whole run.
  for (double window : {0.0, -1.0})
  {
    for (const auto& c : ExtractionCoordinates::prepareInRunTime(list, to_run, window, 10.0, false, 0))
    {
      EXPECT_TRUE(c.wholeRun()) << window;
    }
  }
  const auto ms2 = ExtractionCoordinates::prepareInRunTime(list, to_run, 60.0, 10.0, false, 0);
  ASSERT_EQ(ms2.size(), 2u);
  // The fourth argument widens the window: library RT 10 maps to run RT 120, and the half-width is
  // (60 + 10) / 2 = 35.
  EXPECT_NEAR(ms2[1].rt_start, 120.0 - 35.0, 1e-9); // library RT 10 -> run RT 120, h = (60 + 10) / 2
  EXPECT_NEAR(ms2[1].rt_end, 120.0 + 35.0, 1e-9);
  EXPECT_EQ(ms2[1].transition_id, "t1");
  // With MS1 and 2 isotopes each compound yields three coordinates, the monoisotope and isotopes
  // i1 and i2, so 2 compounds give 6. Each isotope is spaced 1.0033548378 / charge apart.
  const auto ms1 = ExtractionCoordinates::prepareInRunTime(list, to_run, 60.0, 0.0, true, 2);
  ASSERT_EQ(ms1.size(), 6u);
  EXPECT_EQ(ms1[1].id, "0_Precursor_i1");
  EXPECT_NEAR(ms1[1].mz, 500.0 + 1.0033548378 / 2, 1e-9);
  EXPECT_NEAR(ms1[5].mz, 600.0 + 2 * 1.0033548378, 1e-9); // unknown charge counts as 1
  // The inverse maps run RT back to library RT.
  TransformationDescription back = to_run;
  back.invert();
  EXPECT_NEAR(back.apply(to_run.apply(42.0)), 42.0, 1e-9);
}

TEST(PeakMapExtractor, CutsPeaksByMzRtAndIonMobility)
{
  SmallAccess access;
  access.spectra = {{10.0, {{299.99, 5.0, 0.9}, {300.0, 10.0, 1.0}, {300.004, 20.0, 1.2}, {301.0, 3.0, 1.0}}},
                    {20.0, {{300.001, 30.0, 1.0}}},
                    {30.0, {{300.0, 40.0, 1.0}}}};
  ExtractionCoordinates c;
  c.id = c.transition_id = "t";
  c.mz = 300.0;
  c.rt_start = 5.0;
  c.rt_end = 25.0;
  c.ion_mobility = 1.0;
  std::vector<PeakMap> maps;
  // 20 ppm at m/z 300 spans ±0.003 Th. In the first spectrum, only 300.0 at mobility 1.0 passes,
  // since 300.004 falls outside in m/z. The spectrum at RT 30 lies outside 5 .. 25.
  PeakMapExtractor().extractPeakMaps(access, maps, {c}, 20.0, true, 0.1, "tophat"); // +-0.003 Th
  ASSERT_EQ(maps.size(), 1u);
  EXPECT_EQ(maps[0].intensity, (std::vector<double>{10.0, 30.0}));
  EXPECT_EQ(maps[0].rt, (std::vector<double>{10.0, 20.0}));
  EXPECT_EQ(maps[0].im, (std::vector<double>{1.0, 1.0}));
  // Whole run, no ion-mobility window, in Th.
  c.rt_start = c.rt_end = -1.0;
  // 0.02 Th spans ±0.01, which keeps 299.99 and 300.004 but not 301.0. A negative mobility window
  // turns off the mobility filter.
  PeakMapExtractor().extractPeakMaps(access, maps, {c}, 0.02, false, -1.0, "tophat");
  EXPECT_EQ(maps[0].intensity, (std::vector<double>{5.0, 10.0, 20.0, 30.0, 40.0}));
  EXPECT_FALSE(maps[0].im_filtered);
  // A kernel name other than "tophat" is rejected with IllegalArgument.
  EXPECT_THROW(PeakMapExtractor().extractPeakMaps(access, maps, {c}, 0.02, false, -1.0, "bartlett"),
               Exception::IllegalArgument);
}

TEST(PeakMapExtractor, InMemoryCopyGivesTheSameMaps)
{
  ScratchDir dir;
  const std::string mzml = (dir / "run.mzML").string();
  const auto r = run({testBinary("DiaRunSimulator").string(), "-out_mzml", mzml, "-out_tsv", (dir / "lib.tsv").string(),
                      "-out_truth", (dir / "truth.tsv").string(), "-windows", "4", "-gradient", "200", "-im"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto settings = std::make_shared<ExperimentalSettings>();
  const auto maps = SwathFile().loadOnDisc(mzml, settings);
  ASSERT_GT(maps.size(), 1u);
  const auto& source = maps[1];
  Glimra::SpectrumAccessZelvorInMemory copy(source.sptr);
  ASSERT_EQ(copy.getNrSpectra(), source.sptr->getNrSpectra());
  std::vector<ExtractionCoordinates> coordinates;
  // Coordinates take every seventh m/z of spectrum 3, so they match real peaks in the simulated
  // run.
  const auto first = source.sptr->getSpectrumById(3);
  for (std::size_t i = 0; i < first->getMZArray()->data.size(); i += 7)
  {
    ExtractionCoordinates c;
    c.id = std::to_string(i);
    c.mz = first->getMZArray()->data[i];
    c.ion_mobility = 1.0; // whole run (the default RT range)
    coordinates.push_back(c);
  }
  std::vector<PeakMap> a, b;
  // The same coordinates are run against the on-disc access and its in-memory copy, and the
  // results must match map for map.
  PeakMapExtractor().extractPeakMaps(*source.sptr, a, coordinates, 30.0, true, 0.8, "tophat");
  PeakMapExtractor().extractPeakMaps(copy, b, coordinates, 30.0, true, 0.8, "tophat");
  ASSERT_EQ(a.size(), b.size());
  std::size_t peaks = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
  {
    EXPECT_EQ(a[i].intensity, b[i].intensity);
    EXPECT_EQ(a[i].rt, b[i].rt);
    // The mobility array runs parallel to the intensities.
    EXPECT_EQ(a[i].im.size(), a[i].intensity.size());
    peaks += a[i].intensity.size();
  }
  // At least one peak must be extracted, so the equality checks above cannot pass on empty maps
  // alone.
  EXPECT_GT(peaks, 0u);
}

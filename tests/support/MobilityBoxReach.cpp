/*
 * Builds the mobility-window fixture. The constructor runs the DIA simulator into a scratch folder
 * and reads back its windows and library. For each target precursor it records how far the library
 * mobility lies from the nearest window box that holds its m/z. justOutside and beyond split that
 * table by a reach, and expectWindowsByMobilityReach checks a tool's findings against both sets
 * for two extraction widths.
 */
#include "MobilityBoxReach.h"

#include <zelvor/analysis/dia/runs/SwathFile.h>
#include <zelvor/format/transitiontsv/TransitionTSVFile.h>
#include <zelvor/kernel/ExperimentalSettings.h>

#include <algorithm>
#include <limits>

namespace ZelvorTest
{
  MobilityBoxRun::MobilityBoxRun() : mzml(dir / "boxes.mzML"), library(dir / "boxes.tsv")
  {
    // The simulator writes the run, the library and a truth table into the fixture's own scratch
    // folder, which lives as long as the fixture.
    const auto sim = run({testBinary("DiaRunSimulator").string(), "-out_mzml", mzml.string(), "-out_tsv",
                          library.string(), "-out_truth", (dir / "truth.tsv").string(), "-seed", "31", "-windows", "8",
                          "-gradient", "600", "-transitions", "1200", "-absent_fraction", "0", "-im",
                          "-im_peak_width", "0.012", "-im_library_error", "0.01", "-slanted", "2",
                          "-slanted_margin", "0"});
    EXPECT_EQ(sim.exit_code, 0) << sim.err;
    auto settings = std::make_shared<Zelvor::ExperimentalSettings>();
    const auto maps = Zelvor::SwathFile().loadMzML(mzml.string(), dir.path().string(), settings, "normal");
    Glimra::LightTargetedExperiment list;
    Zelvor::TransitionTSVFile().convertTSVToTargetedExperiment(library.string(), Zelvor::FileTypes::TSV, list);
    for (const auto& c : list.compounds)
    {
      if (c.decoy) continue;
      double nearest = std::numeric_limits<double>::infinity();
      for (const auto& m : maps)
      {
        // Only MS2 windows whose half-open m/z range [lower, upper) holds the precursor count.
        if (m.ms1 || c.precursor_mz < m.lower || c.precursor_mz >= m.upper) continue;
        // Distance outside the box's mobility range, 0 inside: with a box of 0.80..0.90 and drift
        // 0.93 it is 0.03.
        nearest = std::min(nearest, std::max({m.imLower - c.drift_time, c.drift_time - m.imUpper, 0.0}));
      }
      // A precursor that no window holds keeps infinity, so it lands in beyond for any reach. A
      // repeated key keeps the last compound's value.
      box_distance[precursorKey(c.sequence, c.charge)] = nearest;
    }
  }

  std::set<std::string> MobilityBoxRun::justOutside(double reach) const
  {
    std::set<std::string> out;
    for (const auto& [id, d] : box_distance)
      if (d > 0.0 && d <= reach) out.insert(id);
    return out;
  }

  std::set<std::string> MobilityBoxRun::beyond(double reach) const
  {
    std::set<std::string> out;
    for (const auto& [id, d] : box_distance)
      if (d > reach) out.insert(id);
    return out;
  }

  std::string precursorKey(const std::string& sequence, int charge) { return sequence + "/" + std::to_string(charge); }

  const MobilityBoxRun& mobilityBoxRun()
  {
    // Built on the first call and kept until the program ends, so the simulation runs once.
    static const MobilityBoxRun data;
    return data;
  }

  void expectWindowsByMobilityReach(
    const std::function<std::set<std::string>(double width, const std::filesystem::path& dir)>& found)
  {
    const auto& boxes = mobilityBoxRun();
    const auto share = [](const std::set<std::string>& wanted, const std::set<std::string>& in) {
      const auto n = std::count_if(wanted.begin(), wanted.end(), [&](const std::string& id) { return in.count(id) > 0; });
      return static_cast<double>(n) / static_cast<double>(wanted.size());
    };
    for (const double width : {0.02, 0.06})
    {
      ScratchDir dir;
      const auto hits = found(width, dir.path());
      // The reach is half the full width: with width 0.06, a precursor 0.02 outside its box counts
      // as near.
      const auto near = boxes.justOutside(width / 2), far = boxes.beyond(width / 2);
      // Requiring at least ten near precursors also keeps share from dividing by zero.
      ASSERT_GE(near.size(), 10u) << width;
      EXPECT_GE(share(near, hits), 0.8) << width;
      ASSERT_FALSE(far.empty()) << width;
      EXPECT_EQ(share(far, hits), 0.0) << width;
    }
  }
} // namespace ZelvorTest

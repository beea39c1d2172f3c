// diaPASEF window choice of PrecursorEvidenceScreen on slanted boxes that hug the precursors'
// trend: a present precursor whose library mobility lies just outside its window's box, while its
// MS2 mobility extraction window (im_extraction_window_ms2) meets the box, is screened in that box
// and kept; one whose window meets no box is screened nowhere and dropped.
#include "MobilityBoxReach.h"

#include <zelvor/format/transitiontsv/TransitionTSVFile.h>

namespace fs = std::filesystem;

TEST(PrecursorEvidenceScreen, WindowsChosenByTheMobilityExtractionReach)
{
  ZelvorTest::expectWindowsByMobilityReach([](double width, const fs::path& dir) {
    const auto& boxes = ZelvorTest::mobilityBoxRun();
    const fs::path out = dir / "kept.tsv";
    const auto r = ZelvorTest::run({ZelvorTest::toolBinary("PrecursorEvidenceScreen").string(), "-in",
                                    boxes.mzml.string(), "-tr", boxes.library.string(), "-out", out.string(),
                                    "-im_extraction_window_ms2", std::to_string(width), "-no_progress"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    Glimra::LightTargetedExperiment kept_list;
    if (r.exit_code == 0)
      Zelvor::TransitionTSVFile().convertTSVToTargetedExperiment(out.string(), Zelvor::FileTypes::TSV, kept_list);
    std::set<std::string> kept;
    for (const auto& c : kept_list.compounds) kept.insert(ZelvorTest::precursorKey(c.sequence, c.charge));
    return kept;
  });
}

// diaPASEF window choice of TargetedMapSlicer on slanted boxes that hug the precursors' trend: a
// precursor whose library mobility lies just outside its window's box, while its mobility
// extraction window (ion_mobility_window) meets the box, is extracted from that box; one whose
// window meets no box is extracted from none.
#include "MobilityBoxReach.h"

#include <sstream>

namespace fs = std::filesystem;

TEST(TargetedMapSlicer, WindowsChosenByTheMobilityExtractionReach)
{
  ZelvorTest::expectWindowsByMobilityReach([](double width, const fs::path& dir) {
    const auto& boxes = ZelvorTest::mobilityBoxRun();
    const fs::path out = dir / "maps.xipm";
    const auto r = ZelvorTest::run({ZelvorTest::toolBinary("TargetedMapSlicer").string(), "-in", boxes.mzml.string(),
                                    "-tr", boxes.library.string(), "-out", out.string(), "-ion_mobility_window",
                                    std::to_string(width), "-no_progress"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    const auto listed = ZelvorTest::runPythonCheck("check_xipm.py", {"ms2_precursors", out.string()});
    EXPECT_EQ(listed.exit_code, 0) << listed.out << listed.err;
    std::set<std::string> extracted;
    std::stringstream lines(listed.out);
    for (std::string id; std::getline(lines, id);) extracted.insert(id);
    return extracted;
  });
}

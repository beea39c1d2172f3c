#include "IdentificationFixtures.h"

#include <TestSupport.h>

#include <zelvor/format/mztab/MzTabFile.h>

using namespace Zelvor;
using namespace ZelvorTest;

TEST(MzTabFile, QuantificationReportReadsBackThroughPyteomics)
{
  ScratchDir dir;
  ConsensusMap map = makeConsensusMap();
  map.getProteinIdentifications()[0].getHits()[0].setMetaValue("abundances", std::vector<double>{10.0, 20.0});
  const auto path = (dir / "quant.mzTab").string();
  // The flags the quantification tools pass: unassigned identifications only.
  MzTabFile().store(path, map);
  // 2 proteins (second run has none); 1 identified feature; PSMs: 2 feature ids + 3 unassigned with hits (best hit each).
  std::vector<std::string> args = {path, "Quantification", "2", "1", "5"};
  const auto reference = sharedData("mztab/iTRAQ_SQI.mzTab"); // a published Summary Quantification example
  if (!reference.empty()) args.push_back(reference.string());
  const auto check = runPythonCheck("check_mztab.py", args);
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
  const std::string text = readFile(dir / "quant.mzTab");
  EXPECT_NE(text.find("PRT\tsp|P1|A_YEAST\tprotein A"), std::string::npos);
  EXPECT_NE(text.find("UNIMOD:35"), std::string::npos); // oxidation of the unassigned hit's sequence

  // All features, sub-abundances, all PSMs (4 + 6) and the identification without hits.
  MzTabFile().store(path, map,
                    {.first_run_inference_only = true,
                     .export_unidentified_features = true,
                     .export_unassigned_ids = true,
                     .export_subfeatures = true,
                     .export_empty_pep_ids = true,
                     .export_all_psms = true});
  const auto all = runPythonCheck("check_mztab.py", {path, "Quantification", "2", "2", "11"});
  EXPECT_EQ(all.exit_code, 0) << all.out << all.err;
}

TEST(MzTabFile, IdentificationReportReadsBackThroughPyteomics)
{
  ScratchDir dir;
  const auto path = (dir / "ids.mzTab").string();
  MzTabFile().store(path, makeProteinRuns(), makePeptides());
  const auto check = runPythonCheck("check_mztab.py", {path, "Identification", "2", "0", "6"});
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
}

/*
 * Tests the QPX export of a consensus map into feature, PSM and protein-group Parquet tables:
 * schemas and self-validation, values readers depend on, key-based comparison between exports,
 * channel labels, and that a failed export leaves no table. exportAll either runs
 * QPXCollectionExport::exportCollection or, to force a failure, repeats the three exports inside a
 * Transaction with the PSM file aimed at a folder that does not exist.
 */
#include "IdentificationFixtures.h"

#include <zelvor/base/Exception.h>
#include <zelvor/format/parquet/ParquetFileReader.h>
#include <zelvor/analysis/tablecompare/ParquetTableComparator.h>
#include <zelvor/format/qpx/ArrowIOHelpers.h>
#include <zelvor/format/qpx/ConsensusMapArrowExport.h>
#include <zelvor/format/qpx/ProteinGroupArrowExport.h>
#include <zelvor/format/qpx/QPXCollectionExport.h>
#include <zelvor/format/qpx/QPXFile.h>
#include <zelvor/kernel/ExperimentalDesign.h>

#include <TestSupport.h>

#include <gtest/gtest.h>

using namespace Zelvor;
using namespace ZelvorTest;

namespace
{
  // The export sequence of the quantification tools: features, PSMs, protein groups, commit; false on a failure.
  bool exportAll(const ConsensusMap& map, const std::string& directory, bool fail_psms = false)
  {
    // A problem such as an unmapped channel label comes back as text before any file is written;
    // non-empty text counts as failure.
    const ExperimentalDesign design;
    if (!QPXCollectionExport::exportProblem(map, design).empty()) return false;
    try
    {
      if (!fail_psms)
      {
        QPXCollectionExport::exportCollection(map, design, directory);
        return true;
      }
      // The transaction is never committed on this path because the PSM export into 'missing/'
      // throws first; the test below requires the folder to end empty.
      QPXCollectionExport::Transaction transaction(directory);
      // Filled by the feature export and passed to the PSM export, which uses it for each PSM's
      // feature_id.
      std::map<std::int64_t, std::int64_t> links;
      ConsensusMapArrowExport::exportToParquet(map, directory + "/quantms.feature.parquet", ParquetWriteConfig(), links);
      PeptideIdentificationList psms;
      for (const auto& feature : map)
      {
        for (const auto& id : feature.getPeptideIdentifications()) psms.push_back(id);
      }
      // Unassigned identifications come after those attached to features, so they are the last PSM
      // rows.
      for (const auto& id : map.getUnassignedPeptideIdentifications()) psms.push_back(id);
      QPXFile::exportToParquet(map.getProteinIdentifications(), psms, directory + "/missing/quantms.psm.parquet", false, ParquetWriteConfig(), links);
      ProteinGroupArrowExport::exportToParquet(map, design, directory + "/quantms.pg.parquet", ParquetWriteConfig());
      transaction.commit();
      return true;
    }
    catch (const Exception::BaseException&)
    {
      return false;
    }
  }

  ConsensusMap silacMap()
  {
    ConsensusMap map = makeConsensusMap();
    auto& run = map.getProteinIdentifications().front();
    run.getIndistinguishableProteins() = {{0.9, {"sp|P1|A_YEAST"}}, {0.5, {"DECOY_P2 with blank"}}};
    return map;
  }
} // namespace

TEST(QPXExport, TablesFollowThePublicSchemasAndPassTheirOwnValidation)
{
  // Needs the shared feature.avsc; its folder is passed to the Python check as the schema
  // directory.
  ZELVOR_REQUIRE_SHARED_DATA(avsc, "qpx/feature.avsc");
  ScratchDir dir;
  ASSERT_TRUE(exportAll(silacMap(), dir.path().string()));
  const auto check = runPythonCheck("check_qpx_tables.py", {dir.path().string(), avsc.parent_path().string()});
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;

  for (const std::string view : {"feature", "psm", "pg"})
  {
    SCOPED_TRACE(view);
    const auto path = (dir / ("quantms." + view + ".parquet")).string();
    const auto result = ParquetTableComparator::validate(path, view, KeyedTableCompareSettings());
    // On failure the message gives the counts of schema, key and value differences, in that order.
    EXPECT_TRUE(result.equal) << result.schema_differences.size() << result.key_differences.size() << result.value_differences.size();
    EXPECT_EQ(result.rows_compared, result.rows_first);
  }

  // Values a reader relies on: channel intensities and labels, links from PSMs to features.
  ParquetFileReader features((dir / "quantms.feature.parquet").string());
  const auto table = features.readTable({"reference_file_name", "peptidoform", "intensities", "feature_id"});
  ASSERT_EQ(table.rowCount(), 2u);
  EXPECT_EQ(table.column(0).stringAt(0), "a b");
  EXPECT_EQ(table.column(1).stringAt(0), "PEPTIDEK");
  const auto& intensities = table.column(2);
  ASSERT_EQ(intensities.listSize(0), 2u);
  EXPECT_EQ(intensities.elements().child("channel").stringAt(0), "SILAC light");
  EXPECT_EQ(intensities.elements().child("channel").stringAt(1), "SILAC heavy");
  EXPECT_EQ(intensities.elements().child("intensity").values<float>()[1], 2000.0f);
  ParquetFileReader psms((dir / "quantms.psm.parquet").string());
  const auto links = psms.readColumn("feature_id");
  // Both identifications of the first feature link to feature_id 0 through the links map.
  EXPECT_EQ(links.values<std::int64_t>()[0], 0);
  EXPECT_EQ(links.values<std::int64_t>()[1], 0);
  EXPECT_TRUE(links.isNull(links.size() - 1)) << "unassigned identifications link to no feature";

  // A second export of the same map compares equal by the derived QPX keys (identity columns aside).
  ScratchDir again;
  ASSERT_TRUE(exportAll(silacMap(), again.path().string()));
  for (const std::string view : {"feature", "psm", "pg"})
  {
    // Rows are matched on the derived primary key, so equal exports compare equal regardless of
    // row order.
    const auto result = ParquetTableComparator::compare((dir / ("quantms." + view + ".parquet")).string(),
                                                        (again / ("quantms." + view + ".parquet")).string(), KeyedTableCompareSettings());
    EXPECT_TRUE(result.equal) << view;
    EXPECT_FALSE(result.primary_key.empty());
  }
}

TEST(QPXExport, IdentityColumnsAreComparedOnlyOnRequest)
{
  ScratchDir first, second;
  ConsensusMap reversed = silacMap();
  // Reversing the features changes which feature receives which feature_id, but not the set of
  // rows.
  std::reverse(reversed.begin(), reversed.end()); // other feature_id values, same rows
  ASSERT_TRUE(exportAll(silacMap(), first.path().string()));
  ASSERT_TRUE(exportAll(reversed, second.path().string()));
  KeyedTableCompareSettings settings;
  for (const std::string view : {"feature", "psm"})
  {
    SCOPED_TRACE(view);
    const auto a = (first / ("quantms." + view + ".parquet")).string();
    const auto b = (second / ("quantms." + view + ".parquet")).string();
    // With with_ids off, identity columns such as feature_id are left out; with it on, the
    // reversed ids show up as a value difference naming that column.
    settings.with_ids = false;
    EXPECT_TRUE(ParquetTableComparator::compare(a, b, settings).equal);
    settings.with_ids = true;
    const auto result = ParquetTableComparator::compare(a, b, settings);
    EXPECT_FALSE(result.equal);
    ASSERT_FALSE(result.value_differences.empty());
    EXPECT_NE(result.value_differences.front().find("column 'feature_id'"), std::string::npos) << result.value_differences.front();
  }
}

TEST(QPXExport, FailedExportLeavesNoTable)
{
  ScratchDir dir;
  // After the failed export the folder must be empty, so this older table present beforehand does
  // not survive either.
  writeFile(dir / "quantms.pg.parquet", "an older table");
  EXPECT_FALSE(exportAll(silacMap(), dir.path().string(), true));
  EXPECT_TRUE(fs::is_empty(dir.path()));

  ConsensusMap unlabelled = silacMap();
  // An unknown label on one channel makes exportProblem name both the missing QPX label and the
  // label text.
  unlabelled.getColumnHeaders()[5].label = "Mystery";
  const std::string problem = QPXCollectionExport::exportProblem(unlabelled, ExperimentalDesign());
  EXPECT_NE(problem.find("no QPX intensity label"), std::string::npos) << problem;
  EXPECT_NE(problem.find("label 'Mystery'"), std::string::npos) << problem;
}

TEST(QPXExport, FailedTableNamesItselfAndItsCause)
{
  ScratchDir dir;
  // A directory occupying the PSM file name makes that table impossible to create; neither of the
  // other two tables may remain afterwards.
  fs::create_directories(dir / "quantms.psm.parquet" / "occupied");
  try
  {
    QPXCollectionExport::exportCollection(silacMap(), ExperimentalDesign(), dir.path().string());
    FAIL() << "a PSM table that cannot be placed must fail the export";
  }
  catch (const Exception::UnableToCreateFile& e)
  {
    const std::string message = e.what();
    EXPECT_NE(message.find("Failed to write PSM Parquet file: "), std::string::npos) << message;
    // 34 is the length of the prefix, so the message must carry cause text after it.
    EXPECT_GT(message.size(), message.find("Failed to write PSM Parquet file: ") + 34) << "the cause is missing: " << message;
  }
  EXPECT_FALSE(fs::exists(dir / "quantms.feature.parquet"));
  EXPECT_FALSE(fs::exists(dir / "quantms.pg.parquet"));
}

TEST(QPXExport, IntensityLabels)
{
  struct Case
  {
    std::string experiment_type;
    std::vector<std::string> labels;
    std::vector<std::string> expected;
  };
  // When the labels do not form a known set, every channel gets an empty label, including the
  // 'no_label' one, not just the unknown ones.
  const std::vector<Case> cases = {
    {"label-free", {"", ""}, {"LFQ", "LFQ"}},
    {"labeled_MS1", {"no_label", "Lys8Arg10"}, {"SILAC light", "SILAC heavy"}},
    {"labeled_MS1", {"no_label", "Lys4Arg6", "Lys8Arg10"}, {"SILAC light", "SILAC medium", "SILAC heavy"}},
    {"labeled_MS1", {"no_label", "Lys4", "Lys6", "Lys8"}, {"", "", "", ""}},
    {"labeled_MS1", {"Dimethyl0", "Dimethyl4", "Dimethyl8"}, {"DIMETHYL0", "DIMETHYL4", "DIMETHYL8"}},
    {"labeled_MS1", {"no_label", "Mystery"}, {"", ""}},
    {"labeled_MS2", {"tmt10plex_126", "tmt10plex_127N", "itraq4plex_114"}, {"TMT126", "TMT127N", "ITRAQ114"}},
  };
  for (const auto& c : cases)
  {
    ConsensusMap map;
    map.setExperimentType(c.experiment_type);
    for (std::size_t i = 0; i < c.labels.size(); ++i)
    {
      ConsensusMap::ColumnHeader header;
      header.filename = "probe.mzML";
      header.label = c.labels[i];
      // Each header carries its channel index as channel_id.
      header.setMetaValue("channel_id", static_cast<std::uint64_t>(i));
      map.getColumnHeaders()[i] = header;
    }
    const auto labels = ArrowIOHelpers::qpxIntensityLabels(map);
    ASSERT_EQ(labels.size(), c.labels.size());
    for (std::size_t i = 0; i < c.labels.size(); ++i) EXPECT_EQ(labels.at(i), c.expected[i]) << c.labels[i];
  }
}

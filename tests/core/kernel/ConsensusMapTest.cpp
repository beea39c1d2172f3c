/*
 * Tests that ConsensusMap::appendColumns merges two single-run maps built by runMap, renumbering
 * the column headers and every map_index so that features and both assigned and unassigned
 * identifications still point at their own columns. It then checks range updates, sorting of
 * unassigned identifications by map index, and that resolveUniqueIdConflicts replaces a repeated
 * unique id.
 */
#include <TestSupport.h>

#include <zelvor/kernel/ConsensusMap.h>

using namespace Zelvor;

namespace
{
  // Builds two columns from one file with one feature that has a handle on each column, plus one
  // identification on column 1 and one unassigned identification on column 0; the second handle
  // sits at rt + 1.
  ConsensusMap runMap(const std::string& file, double rt)
  {
    ConsensusMap map;
    map.setExperimentType("labeled_MS1");
    for (unsigned c = 0; c < 2; ++c)
    {
      ConsensusMap::ColumnHeader header;
      header.filename = file;
      header.size = 1;
      header.setMetaValue("channel_id", c);
      map.getColumnHeaders()[c] = header;
    }
    ConsensusFeature f;
    f.setRT(rt);
    f.setMZ(500.0);
    f.insert(FeatureHandle(0, 1, rt, 500.0, 10.0));
    f.insert(FeatureHandle(1, 2, rt + 1.0, 504.0, 20.0));
    PeptideIdentification id;
    id.setMetaValue("map_index", 1);
    f.getPeptideIdentifications().push_back(id);
    map.push_back(f);
    PeptideIdentification unassigned;
    unassigned.setMetaValue("map_index", 0);
    map.getUnassignedPeptideIdentifications().push_back(unassigned);
    return map;
  }
} // namespace

TEST(ConsensusMap, AppendColumnsShiftsEveryMapIndex)
{
  ConsensusMap all;
  all.appendColumns(runMap("a.mzML", 100.0));
  all.appendColumns(runMap("b.mzML", 200.0));
  ASSERT_EQ(all.getColumnHeaders().size(), 4u);
  EXPECT_EQ(all.getColumnHeaders().at(3).filename, "b.mzML");
  // Column 3 is the second run's channel 1, and its label still reads 2, so the merge does not
  // renumber labels.
  EXPECT_EQ(all.getColumnHeaders().at(3).getLabelAsUInt(all.getExperimentType()), 2u);
  EXPECT_EQ(all.getExperimentType(), "labeled_MS1");
  ASSERT_EQ(all.size(), 2u);
  // This handle was on column 0 of its own run; with two columns already in front of it, it now
  // points at column 2.
  EXPECT_EQ(all[1].getFeatures().begin()->getMapIndex(), 2u);
  // The identification's map_index moves from 1 to 3 by the same offset of two.
  EXPECT_EQ(int(all[1].getPeptideIdentifications()[0].getMetaValue("map_index")), 3);
  // Unassigned identifications are appended, and the second run's entry moves from 0 to 2.
  EXPECT_EQ(int(all.getUnassignedPeptideIdentifications()[1].getMetaValue("map_index")), 2);
  std::string message;
  EXPECT_TRUE(all.isMapConsistent(&message)) << message;

  all.updateRanges();
  EXPECT_EQ(all.getMinRT(), 100.0);
  // The maximum of 201 comes from the second handle at 200 + 1, so the ranges cover handles and
  // not only feature positions.
  EXPECT_EQ(all.getMaxRT(), 201.0);
  EXPECT_EQ(all.getMaxMZ(), 504.0);

  all.sortPeptideIdentificationsByMapIndex();
  EXPECT_EQ(int(all.getUnassignedPeptideIdentifications()[0].getMetaValue("map_index")), 0);

  all[0].setUniqueId(5);
  all[1].setUniqueId(5);
  // One of the two equal ids is replaced, and the number of replacements is returned.
  EXPECT_EQ(all.resolveUniqueIdConflicts(), 1u);
  EXPECT_NE(all[0].getUniqueId(), all[1].getUniqueId());
}

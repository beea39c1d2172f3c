// The .xipm writer: nothing under the output name without finalize(), no rows after it.
// (Its columns are checked with pyarrow in the TargetedMapSlicer tests.)
#include "TestSupport.h"

#include <zelvor/base/Exception.h>
#include <zelvor/format/parquet/XIPMParquetConsumer.h>

using namespace Zelvor;
using namespace ZelvorTest;

TEST(XIPMParquetConsumer, NothingUnderTheNameWithoutFinalize)
{
  ScratchDir dir;
  Glimra::LightTargetedExperiment list;
  list.compounds.resize(1);
  list.compounds[0].id = "0";
  PeakMap map;
  map.coordinates.id = map.coordinates.transition_id = "t0";
  map.coordinates.precursor_id = "0";
  map.rt = {1.0};
  map.mz = {300.0};
  map.intensity = {5.0};
  const std::string path = (dir / "x.xipm").string();
  {
    XIPMParquetConsumer consumer(path, list);
    consumer.consumePeakMap(map, 1, "run.mzML", 2);
  }
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  {
    XIPMParquetConsumer consumer(path, list);
    consumer.consumePeakMap(map, 3, "run.mzML", 2);
    consumer.finalize();
    EXPECT_THROW(consumer.consumePeakMap(map, 3, "run.mzML", 2), Exception::Precondition);
  }
  EXPECT_TRUE(std::filesystem::exists(path));
}

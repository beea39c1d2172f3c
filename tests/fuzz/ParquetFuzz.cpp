// Fuzz target: the Parquet reader and the map folder import (the input as features.parquet of a folder).
#include "FuzzSupport.h"

#include <zelvor/format/mapparquet/FeatureMapArrowIO.h>
#include <zelvor/format/parquet/ParquetFileReader.h>
#include <zelvor/kernel/FeatureMap.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  const auto folder = ZelvorFuzz::scratch() / "map";
  std::filesystem::create_directories(folder);
  return ZelvorFuzz::readAs("map/features.parquet", data, size, [&](const std::string& f) {
    try
    {
      Zelvor::ParquetFileReader reader(f);
      (void)reader.readTable();
    }
    catch (const Zelvor::Exception::BaseException&)
    {
    }
    Zelvor::FeatureMap map;
    Zelvor::FeatureMapArrowIO::load(folder.string(), map);
  });
}

// Writer of per-transition mobilograms into a Parquet file (".xim"). Parquet DIA outputs are
// not part of this build: constructing the writer throws Exception::NotImplemented.
#pragma once

#include <zelvor/analysis/dia/LightTargetedExperiment.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace Zelvor
{
  class MobilogramParquetConsumer
  {
  public:
    MobilogramParquetConsumer(const std::string& filename, std::uint64_t run_id, const std::string& run_name,
                              const Glimra::LightTargetedExperiment& transitions);
    ~MobilogramParquetConsumer();
    void setExpectedSize(std::size_t expected_mobilograms);
    void finish();
  };
} // namespace Zelvor

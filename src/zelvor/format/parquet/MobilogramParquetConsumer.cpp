/*
 * Refuses Parquet mobilogram output: the constructor always throws NotImplemented naming the
 * requested file, so no consumer is ever built and the other members have empty bodies.
 */
#include <zelvor/format/parquet/MobilogramParquetConsumer.h>

#include <zelvor/base/Exception.h>

namespace Zelvor
{
  MobilogramParquetConsumer::MobilogramParquetConsumer(const std::string& filename, std::uint64_t, const std::string&,
                                                       const Glimra::LightTargetedExperiment&)
  {
    // The message tells the user to leave the mobilogram output empty instead.
    throw Exception::NotImplemented(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                    "Parquet mobilogram output (.xim, '" + filename +
                                      "') is not supported in this build; leave the mobilogram output empty.");
  }

  MobilogramParquetConsumer::~MobilogramParquetConsumer() = default;
  void MobilogramParquetConsumer::setExpectedSize(std::size_t) {}
  void MobilogramParquetConsumer::finish() {}
} // namespace Zelvor

// Fuzz target: the Bruker .d reader: the input is analysis.tdf; analysis.tdf_bin is taken from ZELVOR_FUZZ_TDF_BIN when set (else empty).
#include "FuzzSupport.h"

#include <zelvor/format/bruker/BrukerTimsFile.h>
#include <zelvor/kernel/MSExperiment.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  const auto folder = ZelvorFuzz::scratch() / "run.d";
  std::filesystem::create_directories(folder);
  static const bool has_bin = [&] {
    const char* bin = std::getenv("ZELVOR_FUZZ_TDF_BIN");
    std::error_code ec;
    if (bin) std::filesystem::copy_file(bin, folder / "analysis.tdf_bin", std::filesystem::copy_options::overwrite_existing, ec);
    else ZelvorFuzz::writeBytes(folder / "analysis.tdf_bin", nullptr, 0);
    return true;
  }();
  (void)has_bin;
  return ZelvorFuzz::readAs("run.d/analysis.tdf", data, size, [&](const std::string&) {
    Zelvor::MSExperiment e;
    Zelvor::BrukerTimsFile reader;
    reader.setLogType(0);
    reader.load(folder.string(), e);
  });
}

// Fuzz target: the experimental design reader, with and without required spectra files.
#include "FuzzSupport.h"

#include <zelvor/format/experimentaldesign/ExperimentalDesignFile.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  const bool require_spectra_file = size > 0 && (data[0] & 1);
  return ZelvorFuzz::readAs("design.tsv", data, size, [&](const std::string& f) {
    (void)Zelvor::ExperimentalDesignFile::load(f, require_spectra_file);
  });
}

// Fuzz target: the TSV/CSV readers (plain table, comma or tab by the input's first byte, and the
// experimental design).
#include "FuzzSupport.h"

#include <zelvor/base/CsvFile.h>
#include <zelvor/format/experimentaldesign/ExperimentalDesignFile.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  const char separator = (size > 0 && (data[0] & 1)) ? ',' : '\t';
  return ZelvorFuzz::readAs("in.tsv", data, size, [&](const std::string& f) {
    Zelvor::CsvFile csv;
    try
    {
      csv.load(f, separator, true);
    }
    catch (const Zelvor::Exception::BaseException&)
    {
    }
    (void)Zelvor::ExperimentalDesignFile::load(f, false);
  });
}

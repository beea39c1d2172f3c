// Fuzz target: the TSV/CSV readers (plain table and experimental design).
#include "FuzzSupport.h"

#include <zelvor/base/CsvFile.h>
#include <zelvor/format/experimentaldesign/ExperimentalDesignFile.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  return ZelvorFuzz::readAs("in.tsv", data, size, [](const std::string& f) {
    Zelvor::CsvFile csv;
    try
    {
      csv.load(f, (static_cast<unsigned>(f.size()) & 1) ? , : '\t', true);
    }
    catch (const Zelvor::Exception::BaseException&)
    {
    }
    (void)Zelvor::ExperimentalDesignFile::load(f, false);
  });
}

// Fuzz target: the GRZ result reader (an SQLite file), through the reads of the result tools.
#include "FuzzSupport.h"

#include <zelvor/format/grz/GRZFile.h>

namespace
{
  // Each read on its own, so that one refused table does not hide the others.
  template <typename Read>
  void attempt(Read read)
  {
    try
    {
      read();
    }
    catch (const Zelvor::Exception::BaseException&)
    {
    }
  }
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  using Zelvor::GRZFile;
  return ZelvorFuzz::readAs("results.grz", data, size, [](const std::string& f) {
    GRZFile grz(f, false);
    attempt([&] { (void)grz.readRunBasenames(); });
    attempt([&] { (void)grz.readScoreTable(GRZFile::ScoreLevel::MS2); });
    attempt([&] { (void)grz.readScoreTable(GRZFile::ScoreLevel::TRANSITION); });
    attempt([&] { (void)grz.readLevelContextData(Zelvor::InferenceLevel::Peptide, Zelvor::InferenceContext::RunSpecific); });
    attempt([&] { (void)grz.readLevelContextData(Zelvor::InferenceLevel::Protein, Zelvor::InferenceContext::Global); });
    attempt([&] { (void)grz.readIPFPrecursorData(); });
    attempt([&] { (void)grz.readIPFTransitionData(); });
    attempt([&] { (void)grz.readResultTableExportRows(Zelvor::ResultTableExportFilterConfig{}); });
    attempt([&] { (void)grz.readGlimraFeatureScoreTable(Zelvor::GlimraParquetExportConfig{}); });
  });
}

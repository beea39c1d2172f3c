#include <zelvor/base/Exception.h>
#include <zelvor/base/ThreadBudget.h>
#include <zelvor/format/mzml/MzMLFile.h>
#include <zelvor/format/mzml/MzMLRangeReader.h>
#include <zelvor/kernel/IMSDataConsumer.h>
#include <zelvor/kernel/MSExperiment.h>

#include "TestSupport.h"

#include <optional>

#include <algorithm>

using namespace Zelvor;

namespace
{
  // An indexed run of several hundred spectra (many ranges at the smallest range size) and two
  // chromatograms.
  MSExperiment rangedRun(int spectra = 400, int extra_chromatograms = 0)
  {
    MSExperiment e;
    e.setRunID("ranged");
    for (int i = 0; i < spectra; ++i)
    {
      MSSpectrum s;
      s.setNativeID("scan=" + std::to_string(i + 1));
      s.setRT(1.0 + i);
      s.setMSLevel(i % 5 == 0 ? 1 : 2);
      s.setType(SpectrumSettings::SpectrumType::CENTROID);
      for (int k = 0; k < 60; ++k) s.push_back(Peak1D(100.0 + k * 13.0001 + i * 1e-3, static_cast<float>(10 + k + i)));
      if (s.getMSLevel() == 2)
      {
        Precursor p;
        p.setMZ(400.0 + i % 5 * 25);
        p.setIsolationWindowTarget(p.getMZ());
        p.setIsolationWindowLowerOffset(12.5);
        p.setIsolationWindowUpperOffset(12.5);
        s.getPrecursors().push_back(p);
      }
      e.addSpectrum(s);
    }
    // A total ion current and extracted ion chromatograms (the extra ones long).
    for (int i = 0; i < 2 + extra_chromatograms; ++i)
    {
      MSChromatogram c;
      c.setNativeID(i == 0 ? std::string("TIC") : "XIC " + std::to_string(i));
      if (i == 0) c.setChromatogramType(MSChromatogram::ChromatogramType::TOTAL_ION_CURRENT_CHROMATOGRAM);
      for (int k = 0; k < (i < 2 ? 20 : 1000); ++k) c.push_back(ChromatogramPeak(k * 0.5, k * 10.0 + i));
      e.addChromatogram(c);
    }
    return e;
  }

  // Every call of the reader, in order.
  class CallRecorder : public Interfaces::IMSDataConsumer
  {
  public:
    explicit CallRecorder(std::string fail_at = {}) : fail_at_(std::move(fail_at)) {}
    void consumeSpectrum(MSSpectrum& s) override
    {
      if (s.getNativeID() == fail_at_) throw Exception::InvalidValue(__FILE__, __LINE__, "test", "refused", fail_at_);
      calls.push_back(s.getNativeID() + " " + std::to_string(s.size()));
    }
    void consumeChromatogram(MSChromatogram& c) override { calls.push_back(c.getNativeID()); }
    void setExpectedSize(std::size_t s, std::size_t c) override
    {
      calls.push_back("size " + std::to_string(s) + " " + std::to_string(c));
    }
    void setExperimentalSettings(const ExperimentalSettings& s) override { calls.push_back("settings " + s.getRunID()); }
    std::vector<std::string> calls;

  private:
    std::string fail_at_;
  };

  // `text` with the same number of bytes replaced at the first `from` after `anchor`: the index stays right.
  std::string withEdit(std::string text, const std::string& anchor, const std::string& from, const std::string& to)
  {
    const auto at = text.find(from, text.find(anchor));
    EXPECT_NE(at, std::string::npos) << anchor << " " << from;
    EXPECT_EQ(from.size(), to.size());
    return text.replace(at, from.size(), to);
  }

  // `text` with a character of the first array after `anchor` that base64 does not allow.
  std::string withBrokenArray(std::string text, const std::string& anchor)
  {
    text[text.find("<binary>", text.find(anchor)) + 8] = '*';
    return text;
  }

  struct Reading
  {
    MSExperiment loaded;
    std::vector<std::string> calls;
    std::string error;
  };

  // `one_pass`: the reading in one pass, without the ranges (the reference).
  Reading readAt(int threads, const std::string& path, const std::string& fail_at = {}, bool one_pass = false)
  {
    std::optional<Internal::OnePassReading> forced;
    if (one_pass) forced.emplace();
    const int before = static_cast<int>(ThreadBudget::threads());
    ThreadBudget::set(static_cast<unsigned>(threads));
    Reading r;
    CallRecorder recorder(fail_at);
    try
    {
      MzMLFile().transform(path, &recorder);
      MzMLFile().load(path, r.loaded);
    }
    catch (const Exception::BaseException& e)
    {
      r.error = std::string(e.what());
    }
    r.calls = recorder.calls;
    ThreadBudget::set(static_cast<unsigned>(before));
    return r;
  }
} // namespace

// Ranges of an indexed file read on one or several threads give the calls and elements of one pass;
// index faults and file faults anywhere (first range, middle, last range, chromatograms) give
// the one-pass result or its first fault, with no element delivered twice or out of order.
TEST(MzMLRangeReader, RangesGiveTheOnePassCallsElementsAndFirstFault)
{
  ZelvorTest::ScratchDir dir;
  const std::string good = (dir / "good.mzML").string();
  MzMLFile().store(good, rangedRun());
  const std::string text = ZelvorTest::readFile(good);

  // An index without scan=200 (its line removed, the rest intact), and one pointing into a spectrum.
  std::string missing_entry = text;
  const auto entry = missing_entry.find("<offset idRef=\"scan=200\">");
  missing_entry.erase(entry, missing_entry.find('\n', entry) + 1 - entry);
  // Offsets from scan=150 on that point 7 bytes into their spectra.
  std::string inside = text;
  for (int scan = 150; scan <= 400; ++scan)
  {
    const auto at = inside.find("<offset idRef=\"scan=" + std::to_string(scan) + "\">");
    const auto value = inside.find('>', at) + 1;
    const std::string offset = inside.substr(value, inside.find('<', value) - value);
    const std::string moved = std::to_string(std::stoull(offset) + 7);
    ASSERT_EQ(moved.size(), offset.size());
    inside.replace(value, offset.size(), moved);
  }
  // A comment in place of a term (same length): its range is parsed with the array texts in place.
  std::string commented = text;
  {
    const auto at = commented.rfind("<cvParam", commented.find("centroid spectrum", commented.find("id=\"scan=222\"")));
    const auto end = commented.find("/>", at) + 2;
    commented.replace(at, end - at, "<!--" + std::string(end - at - 7, 'x') + "-->");
  }
  struct Case
  {
    std::string name;
    std::string content;
    bool expect_error;
    std::string fail_at; // a consumer that throws at this spectrum
  };
  const std::vector<Case> cases{
    {"good", text, false, ""},
    {"index misses a spectrum", missing_entry, false, ""},
    {"offsets inside spectra", inside, false, ""},
    {"a comment among the spectra", commented, false, ""},
    {"bad ms level, first spectrum", withEdit(text, "id=\"scan=1\"", "name=\"ms level\" value=\"1\"", "name=\"ms level\" value=\"x\""), true, ""},
    {"short array, middle", withEdit(text, "id=\"scan=213\"", "defaultArrayLength=\"60\"", "defaultArrayLength=\"59\""), true, ""},
    {"broken XML, middle", withEdit(text, "id=\"scan=260\"", "</scan>", "</scam>"), true, ""},
    {"bad array text, last spectrum", withBrokenArray(text, "id=\"scan=400\""), true, ""},
    {"bad array text, chromatogram", withBrokenArray(text, "id=\"XIC 1\""), true, ""},
    {"consumer refuses a spectrum", text, true, "scan=333"},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    const std::string path = (dir / "case.mzML").string();
    ZelvorTest::writeFile(path, c.content);
    const Reading one = readAt(1, path, c.fail_at, true);
    EXPECT_EQ(one.error.empty(), !c.expect_error) << one.error;
    for (const int threads : {1, 4})
    {
      SCOPED_TRACE(std::to_string(threads) + " thread(s)");
      const Reading many = readAt(threads, path, c.fail_at);
      EXPECT_EQ(many.error, one.error);
      // Before a fault, arrays decoded in batches may hold back the rest of the fault's batch.
      if (c.expect_error) ASSERT_LE(many.calls.size(), one.calls.size());
      else ASSERT_EQ(many.calls.size(), one.calls.size());
      EXPECT_TRUE(std::equal(many.calls.begin(), many.calls.end(), one.calls.begin()));
      if (!c.expect_error)
      {
        ASSERT_EQ(one.loaded.size(), 400u);
        EXPECT_EQ(many.loaded, one.loaded);
        EXPECT_EQ(many.loaded.getExperimentalSettings(), one.loaded.getExperimentalSettings());
      }
    }
  }
}

// The ranges are read in parallel when the index is right, and stop at the first range that does
// not parse as the index says, having sent only the spectra before it.
TEST(MzMLRangeReader, StopsAtTheFirstRangeThatDisagreesWithTheIndex)
{
  ZelvorTest::ScratchDir dir;
  const std::string good = (dir / "good.mzML").string();
  MzMLFile().store(good, rangedRun());
  std::string missing_entry = ZelvorTest::readFile(good);
  const auto entry = missing_entry.find("<offset idRef=\"scan=200\">");
  missing_entry.erase(entry, missing_entry.find('\n', entry) + 1 - entry);
  const std::string broken = (dir / "broken.mzML").string();
  ZelvorTest::writeFile(broken, missing_entry);

  PeakFileOptions options;
  for (const unsigned threads : {1u, 4u})
  {
    SCOPED_TRACE(std::to_string(threads) + " thread(s)");
    CallRecorder all;
    const auto whole = Internal::readSpectrumRangesInParallel(good, options, all, nullptr, threads);
    EXPECT_TRUE(whole.used);
    EXPECT_TRUE(whole.complete);
    EXPECT_EQ(all.calls.size(), 2u + 400u + 2u + 1u); // settings, size, spectra, chromatogram list size, chromatograms

    CallRecorder part;
    const auto stopped = Internal::readSpectrumRangesInParallel(broken, options, part, nullptr, threads);
    EXPECT_TRUE(stopped.used);
    EXPECT_FALSE(stopped.complete);
    EXPECT_GT(stopped.spectra_sent, 0u);
    EXPECT_LT(stopped.spectra_sent, 199u);
    ASSERT_EQ(part.calls.size(), 2u + stopped.spectra_sent);
    EXPECT_EQ(part.calls.back(), "scan=" + std::to_string(stopped.spectra_sent) + " 60");
  }

  // The one pass forced, or a file carried by its chromatograms (after the last spectrum, one range): one pass.
  const std::string chromatograms = (dir / "chromatograms.mzML").string();
  MzMLFile().store(chromatograms, rangedRun(4, 300));
  for (const auto& [path, forced] : {std::pair{good, true}, std::pair{chromatograms, false}})
  {
    std::optional<Internal::OnePassReading> one_pass;
    if (forced) one_pass.emplace();
    CallRecorder none;
    EXPECT_FALSE(Internal::readSpectrumRangesInParallel(path, options, none, nullptr, 4).used) << path;
    EXPECT_TRUE(none.calls.empty());
  }
}

// An independent reader agrees with the ranges read on all cores (zlib arrays, many ranges).
TEST(MzMLRangeReader, RangesAgreeWithPymzml)
{
  ZelvorTest::ScratchDir dir;
  const std::string path = (dir / "zlib.mzML").string();
  PeakFileOptions zlib;
  zlib.setCompression(true);
  MzMLFile writer;
  writer.setOptions(zlib);
  writer.store(path, rangedRun(1500));
  const std::string dump = (dir / "dump.json").string();
  const auto r = ZelvorTest::run({ZelvorTest::testBinary("SpectraTool").string(), "dump", path, dump});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto check = ZelvorTest::runPythonCheck("compare_with_pymzml.py", {path, dump});
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
}

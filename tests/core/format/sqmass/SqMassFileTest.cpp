/*
 * Tests writing sqMass files through MSDataSqlConsumer and reading them back with SqMassFile:
 * chromatograms and a spectrum survive lossless and numpress storage within tolerances, the file
 * appears only after finish() succeeds, a failing finish() reports its cause, and unreadable
 * inputs throw.
 */
#include <zelvor/base/Exception.h>
#include <zelvor/format/handlers/FileHandler.h>
#include <zelvor/format/sqmass/MSDataSqlConsumer.h>
#include <zelvor/format/sqmass/SqMassFile.h>
#include <zelvor/kernel/MSExperiment.h>

#include "TestSupport.h"

#include <cmath>
#include <filesystem>

using namespace Zelvor;
namespace fs = std::filesystem;

namespace
{
  MSExperiment chromatogramsAndSpectra()
  {
    MSExperiment e;
    e.setRunID("run1");
    for (int i = 0; i < 3; ++i)
    {
      MSChromatogram c;
      c.setNativeID("transition_" + std::to_string(i));
      c.getPrecursor().setMZ(500.25 + i);
      c.getProduct().setMZ(300.125 + i);
      // Intensities follow a Gaussian peaking at 1000 for k = 20 and falling to about 18 at the
      // ends, over 40 points 3.3 apart, so lossy storage is checked across a range of magnitudes.
      for (int k = 0; k < 40; ++k) c.push_back(ChromatogramPeak(100.0 + 3.3 * k, 1000.0 * std::exp(-0.01 * (k - 20) * (k - 20))));
      e.addChromatogram(c);
    }
    MSSpectrum s;
    s.setNativeID("scan=7");
    s.setMSLevel(2);
    s.setRT(42.5);
    Precursor p;
    p.setMZ(650.3);
    p.setCharge(2);
    p.setIsolationWindowLowerOffset(12.5);
    p.setIsolationWindowUpperOffset(12.5);
    s.getPrecursors().push_back(p);
    for (int k = 0; k < 30; ++k) s.push_back(Peak1D(200.0 + 13.37 * k, 50.0f + k));
    // Every peak gets an ion mobility value, checked after loading through the float data array it
    // lands in.
    s.setIMData(std::vector<float>(30, 0.9f), DriftTimeUnit::VSSC);
    e.addSpectrum(s);
    return e;
  }
} // namespace

TEST(SqMassFile, StoreLoadAndStreamingWriterRoundTrip)
{
  ZelvorTest::ScratchDir dir;
  const MSExperiment run = chromatogramsAndSpectra();
  struct Case
  {
    const char* name;
    bool lossy;
    double rel_tolerance;
  };
  for (const Case& c : {Case{"lossless", false, 0.0}, Case{"numpress", true, 2e-4}})
  {
    SCOPED_TRACE(c.name);
    const std::string path = (dir / (std::string(c.name) + ".sqMass")).string();
    {
      // Until finish() nothing exists at path, as the check below asserts.
      MSDataSqlConsumer consumer(path, 7, 2, true, c.lossy, 1e-4);
      MSExperiment copy = run;
      for (auto& s : copy.getSpectra()) consumer.consumeSpectrum(s);
      for (auto& chrom : copy.getChromatograms()) consumer.consumeChromatogram(chrom);
      EXPECT_FALSE(fs::exists(path)); // appears only when complete
      consumer.finish();
    }
    ASSERT_TRUE(fs::exists(path));
    EXPECT_EQ(FileHandler::getTypeByContent(path), FileTypes::SQMASS);
    MSExperiment back;
    SqMassFile().load(path, back);
    ASSERT_EQ(back.size(), 1u);
    ASSERT_EQ(back.getNrChromatograms(), 3u);
    for (std::size_t i = 0; i < 3; ++i)
    {
      const auto& a = run.getChromatogram(i);
      const auto& b = back.getChromatogram(i);
      EXPECT_EQ(a.getNativeID(), b.getNativeID());
      EXPECT_DOUBLE_EQ(a.getPrecursor().getMZ(), b.getPrecursor().getMZ());
      EXPECT_DOUBLE_EQ(a.getProduct().getMZ(), b.getProduct().getMZ());
      ASSERT_EQ(a.size(), b.size());
      for (std::size_t k = 0; k < a.size(); ++k)
      {
        // Lossless storage must return times to within 1e-12; numpress allows 1e-3 absolute in
        // time and 2e-4 relative in intensity, with a small absolute floor.
        EXPECT_NEAR(a[k].getRT(), b[k].getRT(), 1e-3 * (c.lossy ? 1 : 0) + 1e-12);
        EXPECT_NEAR(a[k].getIntensity(), b[k].getIntensity(), c.rel_tolerance * a[k].getIntensity() + 1e-9);
      }
    }
    const auto& s = back[0];
    EXPECT_EQ(s.getNativeID(), "scan=7");
    EXPECT_EQ(s.getMSLevel(), 2u);
    EXPECT_DOUBLE_EQ(s.getRT(), 42.5);
    ASSERT_EQ(s.getPrecursors().size(), 1u);
    EXPECT_EQ(s.getPrecursors()[0].getCharge(), 2);
    EXPECT_DOUBLE_EQ(s.getPrecursors()[0].getIsolationWindowUpperOffset(), 12.5);
    ASSERT_EQ(s.size(), 30u);
    EXPECT_NEAR(s[29].getMZ(), run[0][29].getMZ(), 1e-4);
    ASSERT_TRUE(s.containsIMData());
    EXPECT_FLOAT_EQ(s.getFloatDataArrays()[s.getIMData().first][0], 0.9f);
  }
}

TEST(SqMassFile, FailuresLeaveNoFileAndBadInputIsReported)
{
  ZelvorTest::ScratchDir dir;
  const std::string path = (dir / "failed.sqMass").string();
  try
  {
    MSDataSqlConsumer consumer(path);
    MSChromatogram c;
    consumer.consumeChromatogram(c);
    // Unwinding destroys the consumer without finish(), which must leave neither the file nor any
    // leftover in the folder.
    throw Exception::InvalidValue(__FILE__, __LINE__, "test", "extraction failed", "");
  }
  catch (const Exception::InvalidValue&)
  {
  }
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(fs::is_empty(dir.path()));

  // Without finish() nothing appears; a failing finish() says why instead of losing the file silently.
  {
    MSDataSqlConsumer consumer(path);
    MSChromatogram c;
    consumer.consumeChromatogram(c);
  }
  // is_empty rather than exists: no partial or temporary file may remain either.
  EXPECT_TRUE(fs::is_empty(dir.path()));
  const auto sub = dir / "sub";
  fs::create_directory(sub);
  {
    MSDataSqlConsumer consumer((sub / "x.sqMass").string());
    MSChromatogram c;
    consumer.consumeChromatogram(c);
    // Moving the folder away makes finish() fail, and it must throw UnableToCreateFile carrying
    // the system's reason.
    fs::rename(sub, dir / "moved"); // the destination folder disappears before the rename
    try
    {
      consumer.finish();
      ADD_FAILURE() << "finish() did not report the failure";
    }
    catch (const Exception::UnableToCreateFile& e)
    {
      EXPECT_NE(std::string(e.what()).find("No such file or directory"), std::string::npos) << e.what();
    }
  }

  MSExperiment e;
  EXPECT_THROW(SqMassFile().load((dir / "missing.sqMass").string(), e), Exception::FileNotFound);
  ZelvorTest::writeFile(dir / "text.sqMass", "this is not a database");
  // A file that is not a database must fail to load, with any exception type.
  EXPECT_ANY_THROW(SqMassFile().load((dir / "text.sqMass").string(), e));
}

/*
 * Tests for the timsTOF reader. A diaPASEF run is compared spectrum by spectrum with a reference
 * mzML conversion, and a synthetic ddaPASEF folder is checked for its precursor fields. An
 * MS1-centroided load is compared with the raw load. Missing, empty, TSF, truncated and zipped
 * folders are checked for the exception or data they yield, with constructed inputs built in
 * scratch directories.
 */
#include <zelvor/base/Exception.h>
#include <zelvor/base/File.h>
#include <zelvor/format/handlers/FileHandler.h>
#include <zelvor/format/bruker/BrukerTimsFile.h>
#include <zelvor/format/mzml/MzMLFile.h>
#include <zelvor/kernel/MSExperiment.h>

#include "TestSupport.h"
#include "TimsRunWriter.h"

#include <cmath>
#include <filesystem>
#include <string>

#include <unistd.h>

using namespace Zelvor;
namespace fs = std::filesystem;

// The vendor-library conversion of the same run (ProteoWizard, one spectrum per frame or DIA
// window with a per-peak 1/K0 array) is the reference.
TEST(BrukerTimsFile, DiaPasefMatchesTheVendorConversion)
{
  ZELVOR_REQUIRE_SHARED_DATA(d_path, "timstof/diaPASEF.d");
  ZELVOR_REQUIRE_SHARED_DATA(mzml_path, "timstof/diaPASEF.mzML.gz");
  EXPECT_EQ(BrukerTimsFile::detectFormat(d_path.string()), BrukerTimsFile::Format::TDF);
  MSExperiment ours, reference;
  BrukerTimsFile().load(d_path.string(), ours);
  MzMLFile f;
  // Peaks are compared by index with ours below, so the reference keeps the peak order stored in
  // the file.
  f.getOptions().setSortSpectraByMZ(false);
  f.load(mzml_path.string(), reference);

  // Spectra are paired by index, so the counts must match before the loop indexes both
  // experiments.
  ASSERT_EQ(ours.size(), reference.size());
  EXPECT_EQ(ours.getInstrument().getName(), "timsTOF Pro");
  EXPECT_EQ(ours.getInstrument().getMetaValue("instrument serial number").toString(), "1854399.63");
  for (std::size_t i = 0; i < ours.size(); ++i)
  {
    const auto& s = ours[i];
    const auto& r = reference[i];
    SCOPED_TRACE(r.getNativeID());
    EXPECT_EQ(s.getNativeID(), r.getNativeID());
    EXPECT_EQ(s.getMSLevel(), r.getMSLevel());
    EXPECT_NEAR(s.getRT(), r.getRT(), 1e-6);
    ASSERT_EQ(s.size(), r.size());
    ASSERT_TRUE(s.containsIMData());
    const auto& im = s.getFloatDataArrays()[s.getIMData().first];
    const auto& rim = r.getFloatDataArrays()[r.getIMData().first];
    EXPECT_EQ(s.getIMData().second, DriftTimeUnit::VSSC);
    // Only the largest deviation of each kind over all peaks of one spectrum is kept, so each
    // spectrum raises at most one failure per measure.
    double worst_ppm = 0, worst_im = 0, worst_intensity = 0;
    for (std::size_t k = 0; k < s.size(); ++k)
    {
      // Relative m/z error in ppm. For example, a difference of 0.001 at m/z 500 gives 2 ppm,
      // which already fails the bound below.
      worst_ppm = std::max(worst_ppm, std::fabs(s[k].getMZ() - r[k].getMZ()) / r[k].getMZ() * 1e6);
      // The ion-mobility arrays hold floats, so the difference is widened to match the double
      // accumulator.
      worst_im = std::max(worst_im, static_cast<double>(std::fabs(im[k] - rim[k])));
      worst_intensity = std::max(worst_intensity, static_cast<double>(std::fabs(s[k].getIntensity() - r[k].getIntensity())));
    }
    EXPECT_LT(worst_ppm, 2.0);
    EXPECT_LT(worst_im, 0.01);
    // Intensities may differ by at most one count at any peak.
    EXPECT_LE(worst_intensity, 1.0);
    for (const char* key : {"ion mobility lower limit", "ion mobility upper limit"})
    {
      // The per-spectrum mobility range uses the same 0.01 tolerance as the per-peak mobilities.
      EXPECT_NEAR(static_cast<double>(s.getMetaValue(key)), static_cast<double>(r.getMetaValue(key)), 0.01) << key;
    }
    ASSERT_EQ(s.getPrecursors().size(), r.getPrecursors().size());
    // MS1 spectra carry no precursor; for the others only the first precursor's isolation window
    // is compared, and it must match exactly.
    if (!s.getPrecursors().empty())
    {
      const auto& p = s.getPrecursors()[0];
      const auto& q = r.getPrecursors()[0];
      EXPECT_DOUBLE_EQ(p.getIsolationWindowTarget(), q.getIsolationWindowTarget());
      EXPECT_DOUBLE_EQ(p.getIsolationWindowLowerOffset(), q.getIsolationWindowLowerOffset());
      EXPECT_DOUBLE_EQ(p.getIsolationWindowUpperOffset(), q.getIsolationWindowUpperOffset());
    }
  }
}

TEST(BrukerTimsFile, DdaPasefPrecursorsAndCentroiding)
{
  ZELVOR_REQUIRE_SHARED_DATA(d_path, "timstof/synthetic/dda_test.d");
  MSExperiment e;
  BrukerTimsFile().load(d_path.string(), e);
  // two MS1 frames, two precursors in each MS2 frame
  ASSERT_EQ(e.size(), 6u);
  EXPECT_EQ(e.getMSLevels(), (std::vector<unsigned>{1, 2}));
  // e[1] is the first MS2 spectrum. A target of 501.5 with lower offset 1.0 puts the window start
  // at 500.5, while getMZ gives the monoisotopic 501.0.
  const auto& p = e[1].getPrecursors().at(0);
  EXPECT_DOUBLE_EQ(p.getMZ(), 501.0); // monoisotopic m/z of precursor 2
  EXPECT_EQ(p.getCharge(), 3);
  EXPECT_DOUBLE_EQ(p.getIsolationWindowTarget(), 501.5);
  EXPECT_DOUBLE_EQ(p.getIsolationWindowLowerOffset(), 1.0);
  // The precursor spectrum of the first MS2 spectrum is the MS1 spectrum at index 0.
  EXPECT_EQ(e.getPrecursorSpectrum(1), 0);

  ZELVOR_REQUIRE_SHARED_DATA(dia_path, "timstof/diaPASEF.d");
  MSExperiment raw, centroided;
  BrukerTimsFile().load(dia_path.string(), raw);
  // Centroiding tolerances are set for MS1 only: 5 ppm in m/z and 3 percent in ion mobility.
  BrukerTimsFile::Config config;
  config.ms1_centroid_mz_ppm = 5.0f;
  config.ms1_centroid_im_pct = 3.0f;
  BrukerTimsFile().load(dia_path.string(), centroided, config);
  ASSERT_EQ(raw.size(), centroided.size());
  const auto& ms1 = centroided[0];
  EXPECT_EQ(ms1.getIMPeakType(), IMPeakType::IM_CENTROIDED);
  // Centroiding merges points instead of dropping them, so the point count falls while the TIC
  // stays within one millionth of the raw TIC.
  EXPECT_LT(ms1.size(), raw[0].size());
  EXPECT_TRUE(ms1.isSorted());
  EXPECT_NEAR(ms1.calculateTIC(), raw[0].calculateTIC(), 1e-6 * raw[0].calculateTIC());
  EXPECT_EQ(centroided[1].size(), raw[1].size()); // MS2 untouched
}

TEST(BrukerTimsFile, UnreadableFolders)
{
  ZelvorTest::ScratchDir dir;
  MSExperiment e;
  // A path that does not exist is reported as FileNotFound.
  EXPECT_THROW(BrukerTimsFile().load((dir / "missing.d").string(), e), Exception::FileNotFound);
  fs::create_directory(dir / "empty.d");
  // A folder without a recognised analysis file has no format and cannot be loaded.
  EXPECT_EQ(BrukerTimsFile::detectFormat((dir / "empty.d").string()), BrukerTimsFile::Format::UNKNOWN);
  EXPECT_THROW(BrukerTimsFile().load((dir / "empty.d").string(), e), Exception::FileNotFound);
  fs::create_directory(dir / "tsf.d");
  // An empty analysis.tsf is enough for detection to report TSF. Loading then refuses it as
  // IncompatibleInput rather than as a missing file.
  ZelvorTest::writeFile(dir / "tsf.d" / "analysis.tsf", "");
  EXPECT_EQ(BrukerTimsFile::detectFormat((dir / "tsf.d").string()), BrukerTimsFile::Format::TSF);
  EXPECT_THROW(BrukerTimsFile().load((dir / "tsf.d").string(), e), Exception::IncompatibleInput);

  ZELVOR_REQUIRE_SHARED_DATA(d_path, "timstof/diaPASEF.d");
  // Frame data cut short: a parse error naming the file, not a crash.
  fs::create_directory(dir / "cut.d");
  fs::copy_file(d_path / "analysis.tdf", dir / "cut.d" / "analysis.tdf");
  const std::string bin = ZelvorTest::readFile(d_path / "analysis.tdf_bin");
  // The metadata file stays whole and only the first third of the frame binary is written, so
  // reading fails partway through the frames.
  ZelvorTest::writeFile(dir / "cut.d" / "analysis.tdf_bin", bin.substr(0, bin.size() / 3));
  EXPECT_THROW(BrukerTimsFile().load((dir / "cut.d").string(), e), Exception::ParseError);
}

// A zipped .d folder reads as the folder, from entries stored or deflated, at the archive's root
// or in a folder of it; nothing is left in the temporary folder.
TEST(BrukerTimsFile, ZippedFoldersReadLikeTheFolder)
{
  ZELVOR_REQUIRE_SHARED_DATA(d_path, "timstof/diaPASEF.d");
  ZelvorTest::ScratchDir dir;
  const MSExperiment folder = [&] {
    MSExperiment e;
    BrukerTimsFile().load(d_path.string(), e);
    return e;
  }();
  // This process's folders only: other test processes share the temporary directory.
  auto leftovers = [own = "zelvor-d-" + std::to_string(::getpid()) + "-"] {
    std::size_t n = 0;
    for (const auto& entry : fs::directory_iterator(File::getTempDirectory()))
      n += entry.path().filename().string().rfind(own, 0) == 0;
    return n;
  };
  // Folders of this process that existed before the loop are counted here, so only ones the loop
  // leaves behind change the final count.
  const std::size_t before = leftovers();
  for (const bool deflate : {false, true})
  {
    for (const std::string prefix : {"", "diaPASEF.d/"})
    {
      SCOPED_TRACE(std::string(deflate ? "deflated" : "stored") + " under '" + prefix + "'");
      const fs::path zip = dir / "diaPASEF.d.zip";
      // The same archive path is rewritten for each of four layouts: stored or deflated, with
      // entries at the root or under diaPASEF.d/.
      ZelvorTest::zipFolder(d_path, zip, deflate, prefix);
      EXPECT_EQ(FileHandler::getType(zip.string()), FileTypes::BRUKER_D);
      EXPECT_EQ(BrukerTimsFile::detectFormat(zip.string()), BrukerTimsFile::Format::TDF);
      MSExperiment e;
      BrukerTimsFile().load(zip.string(), e);
      // The run ID is diaPASEF in both layouts, whether or not the entries sit under a named
      // folder.
      EXPECT_EQ(e.getRunID(), "diaPASEF");
      ASSERT_EQ(e.size(), folder.size());
      for (std::size_t i = 0; i < e.size(); ++i)
      {
        ASSERT_EQ(e[i].size(), folder[i].size()) << i;
        EXPECT_EQ(e[i].getNativeID(), folder[i].getNativeID());
        // The last peak's m/z must match exactly as a spot check that the archived frames decode
        // the same way.
        EXPECT_EQ(e[i].back().getMZ(), folder[i].back().getMZ());
      }
    }
  }
  // Every temporary folder the loads made must be gone again.
  EXPECT_EQ(leftovers(), before);
}

// Bad archives are corrupt input naming the cause; a zipped TSF folder is refused as TSF.
TEST(BrukerTimsFile, BadArchivesNameTheirFault)
{
  ZELVOR_REQUIRE_SHARED_DATA(d_path, "timstof/diaPASEF.d");
  ZelvorTest::ScratchDir dir;
  ZelvorTest::writeFile(dir / "text.d.zip", "not a zip archive");
  fs::create_directory(dir / "tdf_only");
  fs::copy_file(d_path / "analysis.tdf", dir / "tdf_only" / "analysis.tdf");
  // The archive holds analysis.tdf under run.d/ without the frame binary beside it.
  ZelvorTest::zipFolder(dir / "tdf_only", dir / "tdf_only.d.zip", true, "run.d/");
  fs::create_directory(dir / "other");
  ZelvorTest::writeFile(dir / "other" / "readme.txt", "no run here");
  // This archive holds only a text file and no analysis.tdf at all.
  ZelvorTest::zipFolder(dir / "other", dir / "other.d.zip", true, "");
  ZelvorTest::zipFolder(d_path, dir / "full.d.zip", true, "");
  const std::string full = ZelvorTest::readFile(dir / "full.d.zip");
  // Half of a valid archive, so its structure ends early.
  ZelvorTest::writeFile(dir / "cut.d.zip", full.substr(0, full.size() / 2));
  struct Case
  {
    std::string file;
    std::string cause;
  };
  // Each archive must throw ParseError, and its message must contain the listed cause text.
  for (const Case& c : std::vector<Case>{{"text.d.zip", "Not a zip archive"},
                                         {"tdf_only.d.zip", "it holds no run.d/analysis.tdf_bin beside analysis.tdf"},
                                         {"other.d.zip", "it holds no analysis.tdf"},
                                         {"cut.d.zip", "bad .d.zip archive"}})
  {
    MSExperiment e;
    try
    {
      BrukerTimsFile().load((dir / c.file).string(), e);
      // Reaching this line means the load returned without throwing.
      ADD_FAILURE() << c.file << " was read";
    }
    catch (const Exception::ParseError& error)
    {
      EXPECT_NE(std::string(error.what()).find(c.cause), std::string::npos) << c.file << ": " << error.what();
    }
  }
  fs::create_directory(dir / "tsf");
  ZelvorTest::writeFile(dir / "tsf" / "analysis.tsf", "");
  // The empty TSF marker is stored under tsf.d/ in the archive, so detection must look inside the
  // archive to report TSF.
  ZelvorTest::zipFolder(dir / "tsf", dir / "tsf.d.zip", false, "tsf.d/");
  MSExperiment e;
  EXPECT_EQ(BrukerTimsFile::detectFormat((dir / "tsf.d.zip").string()), BrukerTimsFile::Format::TSF);
  EXPECT_THROW(BrukerTimsFile().load((dir / "tsf.d.zip").string(), e), Exception::IncompatibleInput);
}

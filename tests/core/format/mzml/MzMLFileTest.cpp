/*
 * Tests that mzML files survive a store-and-load round trip, streaming rewrites and random access.
 * A synthetic run with ion-mobility arrays, precursors, meta values and two chromatograms is
 * written under each encoding option set, read back, and compared field by field with per-encoding
 * tolerances. External Python scripts check the schema, index offsets and checksum, and compare
 * against pymzml; msconvert serves as a second reader and writer when installed. Other tests cover
 * the streaming writer (thread limit, corrected counts, no output after failure, element order),
 * parse errors on damaged input, agreement of indexed random access with sequential reading, and
 * parallel decoding that keeps order and reports the first fault.
 */
#include <zelvor/base/Exception.h>
#include <zelvor/base/ThreadBudget.h>
#include <zelvor/format/mzml/MSDataWritingConsumer.h>
#include <zelvor/format/mzml/MzMLFile.h>
#include <zelvor/format/mzml/MzMLRangeReader.h>
#include <zelvor/kernel/MSDataTransformingConsumer.h>
#include <zelvor/kernel/MSExperiment.h>

#include "TestSupport.h"

#include <filesystem>

#include <optional>

using namespace Zelvor;
namespace fs = std::filesystem;

namespace
{
  // Path to the command-line tool that the comparison tests call with "dump" and "convert" to
  // write JSON dumps and converted files.
  std::string spectraTool() { return ZelvorTest::testBinary("SpectraTool").string(); }
  // Folder of XSD files passed to validate_mzml.py with every file to be validated.
  std::string schemaDir() { return ZelvorTest::sharedData("mzml/schema").string(); }

  // A run that exercises what the writer has to carry: IM arrays, precursors with references,
  // meta values, chromatograms with precursor/product.
  MSExperiment syntheticRun()
  {
    // Six spectra alternate MS levels by i % 3, giving levels 1,2,2,1,2,2. That is two MS1 and
    // four MS2 spectra, which the level filter and centroid counts below rely on.
    MSExperiment e;
    e.setRunID("synthetic");
    e.getInstrument().setName("timsTOF Pro");
    e.getInstrument().setModelAccession("MS:1003005");
    e.getInstrument().setMetaValue("instrument serial number", DataValue("1854399.63"));
    e.setStartTimeStamp("2019-08-24T18:27:02Z");
    for (int i = 0; i < 6; ++i)
    {
      MSSpectrum s;
      s.setNativeID("scan=" + std::to_string(i + 1));
      s.setRT(10.0 + i);
      s.setMSLevel(i % 3 == 0 ? 1 : 2);
      s.setType(SpectrumSettings::SpectrumType::CENTROID);
      s.setPolarity(SpectrumSettings::Polarity::POSITIVE);
      std::vector<float> im;
      for (int k = 0; k < 50; ++k)
      {
        // The m/z step is irrational-looking and offset by i, so each spectrum differs and m/z
        // runs from about 100 to about 944. Intensities run from 1000 to 2813 in steps of 37.
        s.push_back(Peak1D(100.0 + k * 17.123456789 + i, static_cast<float>(1000 + 37 * k)));
        im.push_back(0.6f + 0.01f * static_cast<float>(k));
      }
      s.setIMData(im, DriftTimeUnit::VSSC);
      s.setMetaValue("total ion current", DataValue(12345.5));
      s.setMetaValue("filter string", DataValue("FTMS + p NSI Full ms [350.00-1800.00] & <special>"));
      if (s.getMSLevel() == 2)
      {
        Precursor p;
        p.setMZ(500.25 + i);
        p.setCharge(2);
        p.setIsolationWindowTarget(500.0 + i);
        p.setIsolationWindowLowerOffset(1.5);
        p.setIsolationWindowUpperOffset(2.5);
        p.setActivationEnergy(27.0);
        p.getActivationMethods().insert("MS:1000422");
        p.setSpectrumRef("scan=" + std::to_string(i / 3 * 3 + 1));
        s.getPrecursors().push_back(p);
      }
      e.addSpectrum(s);
    }
    MSChromatogram c;
    c.setNativeID("TIC");
    c.setChromatogramType(MSChromatogram::ChromatogramType::TOTAL_ION_CURRENT_CHROMATOGRAM);
    for (int k = 0; k < 20; ++k) c.push_back(ChromatogramPeak(k * 0.5, k * 10.0));
    e.addChromatogram(c);
    MSChromatogram srm;
    srm.setNativeID("SRM SIC Q1=500.5 Q3=300.2");
    srm.getPrecursor().setMZ(500.5);
    srm.getProduct().setMZ(300.2);
    srm.push_back(ChromatogramPeak(1.0, 2.0));
    e.addChromatogram(srm);
    return e;
  }

  // Compares two runs element by element. Counts and structure must match exactly, while m/z and
  // intensity are compared relative to the first run's value. A zero tolerance still allows 1e-3
  // absolute slack on intensities, so lossless encodings must reproduce values almost exactly.
  void expectSameRun(const MSExperiment& a, const MSExperiment& b, double mz_tol, double int_tol)
  {
    ASSERT_EQ(a.size(), b.size());
    ASSERT_EQ(a.getNrChromatograms(), b.getNrChromatograms());
    for (std::size_t i = 0; i < a.size(); ++i)
    {
      const auto& x = a[i];
      const auto& y = b[i];
      EXPECT_EQ(x.getNativeID(), y.getNativeID());
      EXPECT_EQ(x.getMSLevel(), y.getMSLevel());
      EXPECT_DOUBLE_EQ(x.getRT(), y.getRT());
      EXPECT_EQ(x.getType(), y.getType());
      ASSERT_EQ(x.size(), y.size());
      for (std::size_t k = 0; k < x.size(); ++k)
      {
        // A relative tolerance scales with m/z. For example, with mz_tol 1e-7 (32-bit m/z), a peak
        // at m/z 900 may differ by 9e-5.
        EXPECT_NEAR(x[k].getMZ(), y[k].getMZ(), mz_tol * x[k].getMZ());
        EXPECT_NEAR(x[k].getIntensity(), y[k].getIntensity(), int_tol * x[k].getIntensity() + 1e-3);
      }
      ASSERT_EQ(x.containsIMData(), y.containsIMData());
      if (x.containsIMData())
      {
        // Only the unit is compared, not the array's position among the float data arrays. Each
        // side looks up its own index through getIMData().first.
        EXPECT_EQ(y.getIMData().second, x.getIMData().second);
        const auto& xa = x.getFloatDataArrays()[x.getIMData().first];
        const auto& ya = y.getFloatDataArrays()[y.getIMData().first];
        ASSERT_EQ(xa.size(), ya.size());
        for (std::size_t k = 0; k < xa.size(); ++k) EXPECT_NEAR(xa[k], ya[k], 1e-4);
      }
      ASSERT_EQ(x.getPrecursors().size(), y.getPrecursors().size());
      for (std::size_t k = 0; k < x.getPrecursors().size(); ++k)
      {
        const auto& p = x.getPrecursors()[k];
        const auto& q = y.getPrecursors()[k];
        EXPECT_DOUBLE_EQ(p.getMZ(), q.getMZ());
        EXPECT_EQ(p.getCharge(), q.getCharge());
        EXPECT_DOUBLE_EQ(p.getIsolationWindowLowerOffset(), q.getIsolationWindowLowerOffset());
        EXPECT_DOUBLE_EQ(p.getIsolationWindowUpperOffset(), q.getIsolationWindowUpperOffset());
        EXPECT_EQ(p.getSpectrumRef(), q.getSpectrumRef());
        EXPECT_EQ(p.getActivationMethods(), q.getActivationMethods());
      }
    }
    for (std::size_t i = 0; i < a.getNrChromatograms(); ++i)
    {
      const auto& x = a.getChromatogram(i);
      const auto& y = b.getChromatogram(i);
      EXPECT_EQ(x.getNativeID(), y.getNativeID());
      EXPECT_EQ(x.getChromatogramType(), y.getChromatogramType());
      EXPECT_DOUBLE_EQ(x.getPrecursor().getMZ(), y.getPrecursor().getMZ());
      EXPECT_DOUBLE_EQ(x.getProduct().getMZ(), y.getProduct().getMZ());
      ASSERT_EQ(x.size(), y.size());
      for (std::size_t k = 0; k < x.size(); ++k)
      {
        // Retention time reuses mz_tol, with max(1.0, RT) so that RT 0 (the first TIC point) still
        // gets an absolute allowance of mz_tol instead of none.
        EXPECT_NEAR(x[k].getRT(), y[k].getRT(), mz_tol * std::max(1.0, x[k].getRT()));
        EXPECT_NEAR(x[k].getIntensity(), y[k].getIntensity(), int_tol * x[k].getIntensity() + 1e-3);
      }
    }
  }

  // Counts the entries in a directory; it is used to show that a failed write leaves only the
  // input file behind.
  std::size_t filesIn(const fs::path& dir)
  {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
  }
} // namespace

TEST(MzMLFile, StoreAndLoadKeepTheRunForEveryEncoding)
{
  const MSExperiment run = syntheticRun();
  struct Case
  {
    const char* name;
    bool zlib, numpress, index, mz32;
    double mz_tol, int_tol;
  };
  // Each case switches one encoding feature. Only 32-bit m/z and numpress are lossy, so only they
  // get nonzero tolerances; numpress uses the linear scheme for m/z and SLOF for intensity.
  const Case cases[] = {
    {"plain", false, false, true, false, 0.0, 0.0},   {"zlib", true, false, true, false, 0.0, 0.0},
    {"noindex", false, false, false, false, 0.0, 0.0}, {"mz32", false, false, true, true, 1e-7, 0.0},
    {"numpress", false, true, true, false, 2e-9, 5e-4}, {"numpress_zlib", true, true, true, false, 2e-9, 5e-4},
  };
  ZelvorTest::ScratchDir dir;
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    MzMLFile f;
    f.getOptions().setCompression(c.zlib);
    f.getOptions().setWriteIndex(c.index);
    f.getOptions().setMz32Bit(c.mz32);
    if (c.numpress)
    {
      f.getOptions().getNumpressConfigurationMassTime().scheme = NumpressConfig::Scheme::LINEAR;
      f.getOptions().getNumpressConfigurationIntensity().scheme = NumpressConfig::Scheme::SLOF;
    }
    const std::string path = (dir / (std::string(c.name) + ".mzML")).string();
    f.store(path, run);
    MSExperiment back;
    // A fresh default reader is used, so the file's own encoding, not the writer's options, must
    // drive decoding.
    MzMLFile().load(path, back);
    expectSameRun(run, back, c.mz_tol, c.int_tol);
    EXPECT_EQ(back.getInstrument().getName(), "timsTOF Pro");
    EXPECT_EQ(back.getInstrument().getMetaValue("instrument serial number").toString(), "1854399.63");
    EXPECT_EQ(back.getMetaValue("mzml_start_time_stamp").toString(), "2019-08-24T18:27:02Z");
    EXPECT_EQ(back[0].getMetaValue("filter string").toString(), "FTMS + p NSI Full ms [350.00-1800.00] & <special>");
    EXPECT_DOUBLE_EQ(static_cast<double>(back[0].getMetaValue("total ion current")), 12345.5);
    // Spectrum 2 references "scan=1", which must resolve to index 0 after the round trip.
    EXPECT_EQ(back.getPrecursorSpectrum(2), 0);
    // Independent checks: XSD, index offsets and checksum (xmlschema + hashlib).
    const auto check = ZelvorTest::runPythonCheck("validate_mzml.py", {path, schemaDir()});
    EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
  }
}

TEST(MzMLFile, OptionsFilterLevelsAndMetadata)
{
  ZelvorTest::ScratchDir dir;
  const std::string path = (dir / "run.mzML").string();
  MzMLFile().store(path, syntheticRun());

  MzMLFile f;
  // Only MS level 2 is kept, so four of the six spectra remain.
  f.getOptions().setMSLevels({2});
  MSExperiment e;
  f.load(path, e);
  EXPECT_EQ(e.size(), 4u);
  for (const auto& s : e) EXPECT_EQ(s.getMSLevel(), 2u);

  MzMLFile meta;
  // The same experiment object is reloaded; all six spectra must replace the four from the
  // filtered load. With data filling off, peaks are absent but precursors remain: spectrum 1's
  // precursor is 500.25 + 1.
  meta.getOptions().setFillData(false);
  meta.load(path, e);
  ASSERT_EQ(e.size(), 6u);
  EXPECT_TRUE(e[0].empty());
  EXPECT_DOUBLE_EQ(e[1].getPrecursors().at(0).getMZ(), 501.25);

  // With 0, all six spectra are counted: two centroided MS1 and four MS2. With 3, the MS2 count
  // stops at 3. This shows the second argument caps the count per level rather than the number of
  // spectra read in file order, which would give 2 MS2 here.
  const auto info = MzMLFile().getCentroidInfo(path, 0);
  ASSERT_EQ(info.size(), 2u);
  EXPECT_EQ(info.at(1).centroid, 2u);
  EXPECT_EQ(info.at(2).centroid, 4u);
  EXPECT_EQ(MzMLFile().getCentroidInfo(path, 3).at(2).centroid, 3u);
}

TEST(MzMLFile, StreamingTransformWritesTheSameRun)
{
  ZelvorTest::ScratchDir dir;
  const std::string in = (dir / "in.mzML").string();
  const std::string out = (dir / "out.mzML").string();
  const MSExperiment run = syntheticRun();
  MzMLFile().store(in, run);
  {
    // The consumer lives in its own block, so its destructor completes the output before the file
    // is loaded below.
    PlainMSDataWritingConsumer consumer(out);
    consumer.getOptions().setCompression(true);
    MzMLFile().transform(in, &consumer);
  } // finished by the destructor
  MSExperiment back;
  MzMLFile().load(out, back);
  expectSameRun(run, back, 0.0, 0.0);
  const auto check = ZelvorTest::runPythonCheck("validate_mzml.py", {out, schemaDir()});
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
}

namespace
{
  std::size_t threadsOfThisProcess()
  {
    // Counts the entries of /proc/self/task, which on Linux are this process's threads; the
    // thread-limit test depends on this.
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                                  std::filesystem::directory_iterator()));
  }
} // namespace

// -threads 1 (OpenMP's maximum) gives the writing consumer one worker thread and the same bytes.
TEST(MzMLFile, StreamingWriterHonoursTheThreadLimit)
{
  ZelvorTest::ScratchDir dir;
  const MSExperiment run = syntheticRun();
  // The global budget is saved so it can be restored after the loop and not leak into later tests.
  const int before_limit = static_cast<int>(ThreadBudget::threads());
  std::vector<std::string> texts;
  for (int threads : {1, 4})
  {
    ThreadBudget::set(static_cast<unsigned>(threads));
    const std::string out = (dir / ("t" + std::to_string(threads) + ".mzML")).string();
    const std::size_t baseline = threadsOfThisProcess();
    {
      PlainMSDataWritingConsumer consumer(out);
      consumer.getOptions().setCompression(true);
      // Spectra are copied because consumeSpectrum takes a non-const reference and may change
      // them.
      for (auto s : run.getSpectra()) consumer.consumeSpectrum(s);
      // The count is taken while the consumer is still open. With a budget of 1, exactly one
      // thread is added over the baseline; with 4, more than one must appear.
      if (threads == 1) EXPECT_EQ(threadsOfThisProcess(), baseline + 1) << "one worker thread";
      else EXPECT_GT(threadsOfThisProcess(), baseline + 1);
      for (auto c : run.getChromatograms()) consumer.consumeChromatogram(c);
      consumer.finish();
    }
    texts.push_back(ZelvorTest::readFile(out));
  }
  ThreadBudget::set(static_cast<unsigned>(before_limit));
  // Output bytes must not depend on how many threads compressed them.
  EXPECT_EQ(texts[0], texts[1]);
}

TEST(MzMLFile, WrongAnnouncedCountsAreCorrected)
{
  ZelvorTest::ScratchDir dir;
  const MSExperiment run = syntheticRun();
  // The announced counts include zero, too few, the 3120 announced by a shared file, and a huge
  // value. The writer must always write the real counts of six spectra and two chromatograms.
  for (std::size_t announced : {0u, 2u, 3120u, 123456789u})
  {
    const std::string out = (dir / ("count" + std::to_string(announced) + ".mzML")).string();
    PlainMSDataWritingConsumer consumer(out);
    consumer.setExpectedSize(announced, announced);
    for (auto s : run.getSpectra()) consumer.consumeSpectrum(s);
    for (auto c : run.getChromatograms()) consumer.consumeChromatogram(c);
    consumer.finish();
    const std::string text = ZelvorTest::readFile(out);
    EXPECT_NE(text.find("<spectrumList count=\"6\""), std::string::npos) << announced;
    EXPECT_NE(text.find("<chromatogramList count=\"2\""), std::string::npos) << announced;
    const auto check = ZelvorTest::runPythonCheck("validate_mzml.py", {out, schemaDir()});
    EXPECT_EQ(check.exit_code, 0) << announced << check.out << check.err;
  }
}

TEST(MzMLFile, FailedStreamingRunLeavesNoOutput)
{
  ZelvorTest::ScratchDir dir;
  const std::string in = (dir / "in.mzML").string();
  MzMLFile().store(in, syntheticRun());
  const std::string out = (dir / "out.mzML").string();

  // Throws from the processing hook on the fourth spectrum. By then earlier spectra have been
  // handed to the writer, so the test covers cleanup of a partly written file.
  class FailingConsumer : public PlainMSDataWritingConsumer
  {
  public:
    using PlainMSDataWritingConsumer::PlainMSDataWritingConsumer;

  protected:
    void processSpectrum_(MSSpectrum& s) override
    {
      if (s.getNativeID() == "scan=4") throw Exception::InvalidValue(__FILE__, __LINE__, "test", "bad spectrum", "4");
    }
  };
  EXPECT_THROW(
    {
      FailingConsumer consumer(out);
      MzMLFile().transform(in, &consumer);
    },
    Exception::InvalidValue);
  // The failed transform must leave neither the target file nor a temporary file in the folder.
  EXPECT_FALSE(fs::exists(out));
  EXPECT_EQ(filesIn(dir.path()), 1u); // only the input: no temporary left behind

  // Spectra after chromatograms cannot be written in mzML order.
  {
    // A chromatogram followed by a spectrum must throw. After the consumer is destroyed, no output
    // file may exist either.
    PlainMSDataWritingConsumer consumer(out);
    MSChromatogram c;
    consumer.consumeChromatogram(c);
    MSSpectrum s;
    EXPECT_THROW(consumer.consumeSpectrum(s), Exception::IllegalArgument);
  }
  EXPECT_FALSE(fs::exists(out));
}

TEST(MzMLFile, MalformedInputIsAParseError)
{
  ZelvorTest::ScratchDir dir;
  const std::string full = (dir / "full.mzML").string();
  MzMLFile().store(full, syntheticRun());
  std::string text = ZelvorTest::readFile(full);
  struct Case
  {
    const char* name;
    std::string content;
  };
  std::string bad_base64 = text;
  // 8 is the length of "<binary>", so pos is the first character of the first base64 text. '*' is
  // not in the base64 alphabet.
  const auto pos = bad_base64.find("<binary>") + 8;
  bad_base64[pos] = '*';
  std::string bad_level = text;
  // 25 is the length of the matched attribute text; a non-numeric MS level must be a parse error
  // and must not default silently.
  bad_level.replace(bad_level.find("name=\"ms level\" value=\"1\""), 25, "name=\"ms level\" value=\"x\"");
  const Case cases[] = {
    {"truncated", text.substr(0, text.size() / 2)},
    {"base64", bad_base64},
    {"level", bad_level},
  };
  // Each damage type (cut in half, bad base64 character, bad level value) must surface as
  // ParseError and not as some other exception.
  for (const auto& c : cases)
  {
    const std::string path = (dir / (std::string(c.name) + ".mzML")).string();
    ZelvorTest::writeFile(path, c.content);
    MSExperiment e;
    EXPECT_THROW(MzMLFile().load(path, e), Exception::ParseError) << c.name;
  }
  MSExperiment e;
  // A missing file is reported as FileNotFound, distinct from parse errors.
  EXPECT_THROW(MzMLFile().load((dir / "missing.mzML").string(), e), Exception::FileNotFound);
}

// Every real mzML of the shared data reads as pymzml reads it.
TEST(MzMLFile, RealFilesAgreeWithPymzml)
{
  const char* files[] = {"mzml/tiny.pwiz.1.1.mzML",
                         "mzml/small.LTQ-FT.mzML",
                         "tmt/itraq4_pyquant/iTRAQ_Data.mzML", // indexedmzML without indexList, wrong count
                         "tmt/ms3_tmt11_mouse/MS3_TMT11_Mouse_snip.mzML",
                         "tmt/ms2_tmt11_mouse/VA084TQ_6.mzML",
                         "silac/SilacTest.mzML",
                         "dda_yeast/SmallCalibratible_Yeast.mzML",
                         "timstof/diaPASEF.mzML.gz"};
  ZelvorTest::ScratchDir dir;
  for (const char* file : files)
  {
    const auto path = ZelvorTest::sharedData(file);
    // Shared data may be absent; such files are skipped with a message instead of failing.
    if (path.empty())
    {
      std::cout << "skipping (shared data not available): " << file << "\n";
      continue;
    }
    const std::string dump = (dir / "dump.json").string();
    // The tool dumps the file to JSON; the Python script reads the same mzML with pymzml and
    // compares it to the dump.
    const auto r = ZelvorTest::run({spectraTool(), "dump", path.string(), dump});
    ASSERT_EQ(r.exit_code, 0) << file << r.err;
    const auto check = ZelvorTest::runPythonCheck("compare_with_pymzml.py", {path.string(), dump});
    EXPECT_EQ(check.exit_code, 0) << file << "\n" << check.out << check.err;
  }
}

TEST(MzMLFile, RobustAgainstIndexedRootWithoutIndex)
{
  ZELVOR_REQUIRE_SHARED_DATA(path, "tmt/itraq4_pyquant/iTRAQ_Data.mzML");
  MSExperiment e;
  MzMLFile().load(path.string(), e);
  EXPECT_EQ(e.size(), 12u); // the file announces 3120
  EXPECT_EQ(e.getMSLevels(), (std::vector<unsigned>{1, 2}));
  // Streaming it to mzML corrects the count and adds a valid index.
  ZelvorTest::ScratchDir dir;
  const std::string out = (dir / "fixed.mzML").string();
  {
    PlainMSDataWritingConsumer consumer(out);
    MzMLFile().transform(path.string(), &consumer);
  }
  const auto check = ZelvorTest::runPythonCheck("validate_mzml.py", {out, schemaDir()});
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
}

// SPS-MS3: each MS3 names its MS2 by spectrumRef; navigation follows the references.
TEST(MzMLFile, Ms3NavigationOnRealData)
{
  ZELVOR_REQUIRE_SHARED_DATA(path, "tmt/ms3_tmt11_mouse/MS3_TMT11_Mouse_snip.mzML");
  MSExperiment e;
  MzMLFile().load(path.string(), e);
  ASSERT_EQ(e.size(), 96u);
  // A negative result means the native ID was not found, so the asserts below guard the indexing.
  const long ms2 = e.findSpectrumByNativeID("controllerType=0 controllerNumber=1 scan=28226");
  const long ms3 = e.findSpectrumByNativeID("controllerType=0 controllerNumber=1 scan=28228");
  ASSERT_GE(ms2, 0);
  ASSERT_GE(ms3, 0);
  EXPECT_EQ(e[ms2].getMSLevel(), 2u);
  // Navigation must work in both directions: MS2 to its first product (the MS3) and MS3 back to
  // the MS2, whose own precursor is an MS1.
  EXPECT_EQ(e.getFirstProductSpectrum(ms2), ms3);
  EXPECT_EQ(e.getPrecursorSpectrum(ms3), ms2);
  EXPECT_EQ(e[e.getPrecursorSpectrum(ms2)].getMSLevel(), 1u);
}

// msconvert (ProteoWizard) as the independent writer and reader.
TEST(MzMLFile, AgreesWithMsconvert)
{
  ZELVOR_REQUIRE_SHARED_DATA(path, "dda_yeast/SmallCalibratible_Yeast.mzML");
  // This check needs the msconvert executable; without it, the test is skipped rather than failed.
  if (!fs::exists("/usr/bin/msconvert")) ZELVOR_SKIP_MISSING_CHECKER() << "msconvert not installed";
  ZelvorTest::ScratchDir dir;
  // msconvert's numpress + zlib file reads like the plain file (within numpress precision).
  auto r = ZelvorTest::runConverter({"/usr/bin/msconvert", path.string(), "--mzML", "--numpressLinear", "--numpressSlof", "-z", "-o",
                            dir.path().string(), "--outfile", "np.mzML"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  MSExperiment plain, numpressed;
  MzMLFile f;
  // Both files load through the same reader with the same options, so peak k of one spectrum is
  // paired with peak k of the other.
  f.getOptions().setSortSpectraByMZ(false);
  f.load(path.string(), plain);
  f.load((dir / "np.mzML").string(), numpressed);
  ASSERT_EQ(plain.size(), numpressed.size());
  for (std::size_t i = 0; i < plain.size(); ++i)
  {
    ASSERT_EQ(plain[i].size(), numpressed[i].size());
    for (std::size_t k = 0; k < plain[i].size(); ++k)
    {
      ASSERT_NEAR(plain[i][k].getMZ(), numpressed[i][k].getMZ(), 1e-6 * plain[i][k].getMZ());
      ASSERT_NEAR(plain[i][k].getIntensity(), numpressed[i][k].getIntensity(), 5e-4 * plain[i][k].getIntensity() + 1e-3);
    }
  }
  // Our numpress + zlib output decoded by msconvert gives what we decode.
  const std::string ours = (dir / "ours.mzML").string();
  // Our own numpress + zlib streaming output is converted by msconvert to a plain file, which
  // pymzml then compares with our dump of the same output.
  ASSERT_EQ(ZelvorTest::run({spectraTool(), "convert", path.string(), ours, "zlib", "numpress", "stream"}).exit_code, 0);
  r = ZelvorTest::runConverter({"/usr/bin/msconvert", ours, "--mzML", "-o", dir.path().string(), "--outfile", "back.mzML"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string dump = (dir / "ours.json").string();
  ASSERT_EQ(ZelvorTest::run({spectraTool(), "dump", ours, dump}).exit_code, 0);
  const auto check = ZelvorTest::runPythonCheck("compare_with_pymzml.py", {(dir / "back.mzML").string(), dump});
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;

  // Our zlib arrays (libdeflate when built with it) read alike by pymzml and, through msconvert, again.
  const std::string zlibbed = (dir / "zlib.mzML").string();
  // A zlib-only output is checked twice against one dump: read directly by pymzml, and after
  // msconvert rewrites it.
  ASSERT_EQ(ZelvorTest::run({spectraTool(), "convert", path.string(), zlibbed, "zlib", "stream"}).exit_code, 0);
  const std::string zlib_dump = (dir / "zlib.json").string();
  ASSERT_EQ(ZelvorTest::run({spectraTool(), "dump", zlibbed, zlib_dump}).exit_code, 0);
  r = ZelvorTest::runConverter({"/usr/bin/msconvert", zlibbed, "--mzML", "-o", dir.path().string(), "--outfile", "zlib_back.mzML"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  for (const auto& read : {zlibbed, (dir / "zlib_back.mzML").string()})
  {
    const auto same = ZelvorTest::runPythonCheck("compare_with_pymzml.py", {read, zlib_dump});
    EXPECT_EQ(same.exit_code, 0) << read << same.out << same.err;
  }
}

#include <zelvor/kernel/DataProcessing.h>

TEST(MzMLFile, ProcessingRecordsAreListedOnce)
{
  DataProcessing record;
  record.setSoftware(Software("MobilityCentroider", "version_string"));
  record.getProcessingActions().insert(DataProcessing::PEAK_PICKING);
  record.setCompletionTime(DateTime::fromString("1999-12-31 23:59:59"));
  record.setMetaValue("parameter: mode", DataValue("test_mode"));

  ZelvorTest::ScratchDir dir;
  MSExperiment run = syntheticRun();
  // One record shared by all six spectra through a single pointer; the stored file must list it
  // once.
  const auto shared = std::make_shared<const DataProcessing>(record);
  for (auto& s : run.getSpectra()) s.getDataProcessing().push_back(shared);
  const std::string stored = (dir / "stored.mzML").string();
  MzMLFile().store(stored, run);

  const std::string streamed = (dir / "streamed.mzML").string();
  {
    PlainMSDataWritingConsumer consumer(streamed);
    // When streaming, the same record is also added to the consumer while it is already on every
    // incoming spectrum. The output must still contain it once.
    consumer.addDataProcessing(record);
    MzMLFile().transform(stored, &consumer);
  }
  for (const auto& path : {stored, streamed})
  {
    const std::string text = ZelvorTest::readFile(path);
    EXPECT_NE(text.find("accession=\"MS:1000035\" name=\"peak picking\""), std::string::npos);
    EXPECT_NE(text.find("value=\"MobilityCentroider\""), std::string::npos);
    EXPECT_NE(text.find("version=\"version_string\""), std::string::npos);
    // The completion time parsed with a space separator must be written in xsd:dateTime form with
    // a 'T'.
    EXPECT_NE(text.find("value=\"1999-12-31T23:59:59\""), std::string::npos);
    EXPECT_NE(text.find("name=\"parameter: mode\" type=\"xsd:string\" value=\"test_mode\""), std::string::npos);
    EXPECT_EQ(text.find("so_2"), std::string::npos); // the same record once
    const auto check = ZelvorTest::runPythonCheck("validate_mzml.py", {path, schemaDir()});
    EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
  }
}

TEST(MzMLFile, EmptyAndChromatogramOnlyRunsAreValid)
{
  ZelvorTest::ScratchDir dir;
  MSExperiment empty;
  MSExperiment chromatograms_only = syntheticRun();
  // Clearing the spectra leaves the two chromatograms, so the file has an empty spectrum list next
  // to a filled chromatogram list.
  chromatograms_only.getSpectra().clear();
  for (const auto& [name, run] : {std::pair{"empty", &empty}, std::pair{"chromatograms", &chromatograms_only}})
  {
    const std::string path = (dir / (std::string(name) + ".mzML")).string();
    MzMLFile().store(path, *run);
    const auto check = ZelvorTest::runPythonCheck("validate_mzml.py", {path, schemaDir()});
    EXPECT_EQ(check.exit_code, 0) << name << check.out << check.err;
    MSExperiment back;
    MzMLFile().load(path, back);
    EXPECT_EQ(back.size(), 0u);
    EXPECT_EQ(back.getNrChromatograms(), run->getNrChromatograms());
  }
}

#include <zelvor/format/mzml/IndexedMzMLFile.h>

// Random access gives the same elements as reading the whole file, with or without a usable index.
TEST(IndexedMzMLFile, ElementsMatchTheSequentialReader)
{
  ZelvorTest::ScratchDir dir;
  const std::string ours = (dir / "ours.mzML").string();
  MzMLFile().store(ours, syntheticRun());
  std::string broken_index = ZelvorTest::readFile(ours);
  // 23 is the length of the searched tag, so offset_pos is the first digit of scan=2's byte
  // offset. Replacing it makes the offset point elsewhere, and the reader must notice and fall
  // back to scanning.
  const auto offset_pos = broken_index.find("<offset idRef=\"scan=2\">") + 23;
  broken_index.replace(offset_pos, 1, "9"); // an offset that points elsewhere
  const std::string broken = (dir / "broken.mzML").string();
  ZelvorTest::writeFile(broken, broken_index);

  struct Case
  {
    std::string path;
    bool index_used;
  };
  std::vector<Case> cases{{ours, true}, {broken, false}};
  // Expected index use per shared file: the LTQ-FT file has a usable index, while the other two
  // must be read without one.
  if (auto p = ZelvorTest::sharedData("mzml/small.LTQ-FT.mzML"); !p.empty()) cases.push_back({p.string(), true});
  if (auto p = ZelvorTest::sharedData("tmt/itraq4_pyquant/iTRAQ_Data.mzML"); !p.empty()) cases.push_back({p.string(), false});
  if (auto p = ZelvorTest::sharedData("tmt/ms3_tmt11_mouse/MS3_TMT11_Mouse_snip.mzML"); !p.empty()) cases.push_back({p.string(), false});
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.path);
    MSExperiment all;
    MzMLFile().load(c.path, all);
    IndexedMzMLFile on_disc(c.path);
    EXPECT_EQ(on_disc.usedFileIndex(), c.index_used);
    ASSERT_EQ(on_disc.getNrSpectra(), all.size());
    ASSERT_EQ(on_disc.getNrChromatograms(), all.getNrChromatograms());
    EXPECT_EQ(on_disc.getExperimentalSettings().getRunID(), all.getRunID());
    // The condition i-- > 0 visits size-1 down to 0 and does not run for an empty run, avoiding
    // unsigned wrap-around.
    for (std::size_t i = all.size(); i-- > 0;) // backwards: access order does not matter
    {
      const MSSpectrum s = on_disc.getSpectrum(i);
      EXPECT_EQ(on_disc.getSpectrumNativeID(i), all[i].getNativeID());
      EXPECT_EQ(s, all[i]) << i;
    }
    for (std::size_t i = 0; i < all.getNrChromatograms(); ++i)
    {
      EXPECT_EQ(on_disc.getChromatogram(i), all.getChromatogram(i)) << i;
    }
    // An index equal to the spectrum count is one past the end and must throw OutOfRange.
    EXPECT_THROW(on_disc.getSpectrum(all.size()), Exception::OutOfRange);
  }
  if (auto gz = ZelvorTest::sharedData("timstof/diaPASEF.mzML.gz"); !gz.empty())
  {
    // Random access does not accept a gzip-compressed file and throws at construction.
    EXPECT_THROW(IndexedMzMLFile{gz.string()}, Exception::IllegalArgument);
  }
}

// Arrays decoded on worker threads: the consumer receives the same elements with the same values
// in file order, and a broken file fails with the message of its first fault, at any thread count.
TEST(MzMLFile, ParallelDecodingKeepsOrderValuesAndFirstFault)
{
  ZelvorTest::ScratchDir dir;
  MSExperiment run = syntheticRun();
  const MSSpectrum model = run[1];
  // 700 copies with distinct IDs, RTs and intensities shifted by i give 706 spectra. Wrong
  // ordering or mixed-up values across threads would then show up as mismatches.
  for (int i = 0; i < 700; ++i) // several batches of decoding work
  {
    MSSpectrum s = model;
    s.setNativeID("extra=" + std::to_string(i));
    s.setRT(20.0 + i);
    for (auto& p : s) p.setIntensity(p.getIntensity() + static_cast<float>(i));
    run.addSpectrum(s);
  }
  const std::string good = (dir / "good.mzML").string();
  PeakFileOptions zlib;
  zlib.setCompression(true);
  MzMLFile writer;
  writer.setOptions(zlib);
  writer.store(good, run);

  // Faults far apart: a broken array early and a cut file later; the early one is reported.
  std::string text = ZelvorTest::readFile(good);
  // This file carries two faults: a bad base64 character in spectrum extra=5 and a cut at three
  // quarters of the file. Only the earlier fault may be reported.
  std::string bad_array = text.substr(0, text.size() * 3 / 4);
  const auto early = bad_array.find("<binary>", bad_array.find("id=\"extra=5\"")) + 8;
  bad_array[early] = '*';
  std::string short_array = text;
  // Spectrum extra=600 announces 49 points but still holds 50, so decoding must fail with a length
  // mismatch that names that spectrum.
  const auto length = short_array.find("defaultArrayLength=\"50\"", short_array.find("id=\"extra=600\""));
  short_array.replace(length, 23, "defaultArrayLength=\"49\"");
  const std::string bad_array_path = (dir / "bad_array.mzML").string();
  const std::string short_array_path = (dir / "short_array.mzML").string();
  ZelvorTest::writeFile(bad_array_path, bad_array);
  ZelvorTest::writeFile(short_array_path, short_array);

  // Records every call in order, recording native IDs for elements and markers for settings and
  // sizes, so streamed order can be compared across thread counts.
  class IdRecorder : public Interfaces::IMSDataConsumer
  {
  public:
    void consumeSpectrum(MSSpectrum& s) override { ids.push_back(s.getNativeID()); }
    void consumeChromatogram(MSChromatogram& c) override { ids.push_back(c.getNativeID()); }
    void setExpectedSize(std::size_t, std::size_t) override { ids.push_back("size"); }
    void setExperimentalSettings(const ExperimentalSettings&) override { ids.push_back("settings"); }
    std::vector<std::string> ids;
  };

  const int before_limit = static_cast<int>(ThreadBudget::threads());
  struct Result
  {
    MSExperiment loaded;
    std::vector<std::string> streamed;
    std::vector<std::string> errors;
  };
  std::vector<Result> results;
  for (int threads : {1, 4})
  {
    ThreadBudget::set(static_cast<unsigned>(threads));
    // The optional object is created only for the one-thread pass and lives until the end of the
    // loop body, so every load and transform in that pass runs under it.
    std::optional<Internal::OnePassReading> one_pass; // the reference: one pass on one thread
    if (threads == 1) one_pass.emplace();
    Result r;
    MzMLFile().load(good, r.loaded);
    IdRecorder recorder;
    MzMLFile().transform(good, &recorder);
    r.streamed = recorder.ids;
    for (const auto& path : {bad_array_path, short_array_path})
    {
      MSExperiment e;
      // A load that unexpectedly succeeds is recorded as "no error", so the comparison across
      // thread counts also catches a file that stops failing.
      try
      {
        MzMLFile().load(path, e);
        r.errors.push_back("no error");
      }
      catch (const Exception::ParseError& error)
      {
        r.errors.push_back(std::string(error.what()));
      }
    }
    results.push_back(std::move(r));
  }
  ThreadBudget::set(static_cast<unsigned>(before_limit));

  ASSERT_EQ(results[0].loaded.size(), run.size());
  ASSERT_EQ(results[1].loaded.size(), run.size());
  // Every loaded spectrum and chromatogram must be identical between one and four threads, not
  // merely equal in count.
  for (std::size_t i = 0; i < run.size(); ++i) EXPECT_EQ(results[0].loaded[i], results[1].loaded[i]) << i;
  for (std::size_t i = 0; i < run.getNrChromatograms(); ++i)
  {
    EXPECT_EQ(results[0].loaded.getChromatogram(i), results[1].loaded.getChromatogram(i)) << i;
  }
  EXPECT_EQ(results[0].streamed, results[1].streamed);
  EXPECT_EQ(results[0].streamed.size(), run.size() + run.getNrChromatograms() + 3); // the settings and two sizes too
  EXPECT_EQ(results[0].errors, results[1].errors);
  ASSERT_EQ(results[1].errors.size(), 2u);
  EXPECT_NE(results[1].errors[0].find("extra=5"), std::string::npos) << results[1].errors[0];
  EXPECT_NE(results[1].errors[1].find("extra=600"), std::string::npos) << results[1].errors[1];
  EXPECT_NE(results[1].errors[1].find("expected 49"), std::string::npos) << results[1].errors[1];
}

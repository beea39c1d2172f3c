/*
 * Checks the mzXML reader three ways. It compares spectrum by spectrum with an external
 * converter's mzML output: MS level, retention time, every peak and every precursor. It reads a
 * hand-written document with a scan nested inside another. It checks that a raw-file reader
 * refuses with an error naming the file and a converter to use.
 */
#include <zelvor/base/Exception.h>
#include <zelvor/format/mzml/MzMLFile.h>
#include <zelvor/format/mzxml/MzXMLFile.h>
#include <zelvor/kernel/MSExperiment.h>

#include "TestSupport.h"

#include <filesystem>

using namespace Zelvor;
namespace fs = std::filesystem;

// msconvert's reading of the same file (converted to mzML) is the reference.
TEST(MzXMLFile, AgreesWithMsconvert)
{
  ZELVOR_REQUIRE_SHARED_DATA(path, "tmt/itraq4_msnbase/dummyiTRAQ.mzXML");
  // Skipped rather than failed when the converter binary is absent, like the shared-data
  // requirement above it.
  if (!fs::exists("/usr/bin/msconvert")) ZELVOR_SKIP_MISSING_CHECKER() << "msconvert not installed";
  ZelvorTest::ScratchDir dir;
  const auto r = ZelvorTest::runConverter({"/usr/bin/msconvert", path.string(), "--mzML", "--64", "-o", dir.path().string(), "--outfile",
                                  "ref.mzML"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  MSExperiment ours, reference;
  MzXMLFile f;
  // Sorting is turned off in both readers so peaks are compared in file order, index against
  // index.
  f.getOptions().setSortSpectraByMZ(false);
  f.load(path.string(), ours);
  MzMLFile g;
  g.getOptions().setSortSpectraByMZ(false);
  g.load((dir / "ref.mzML").string(), reference);
  ASSERT_EQ(ours.size(), 5u);
  ASSERT_EQ(ours.size(), reference.size());
  for (std::size_t i = 0; i < ours.size(); ++i)
  {
    const auto& a = ours[i];
    const auto& b = reference[i];
    EXPECT_EQ(a.getMSLevel(), b.getMSLevel());
    // Retention times may differ by up to 1e-3, while m/z and intensity must agree to the
    // precision of double and float.
    EXPECT_NEAR(a.getRT(), b.getRT(), 1e-3);
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t k = 0; k < a.size(); ++k)
    {
      EXPECT_DOUBLE_EQ(a[k].getMZ(), b[k].getMZ());
      EXPECT_FLOAT_EQ(a[k].getIntensity(), b[k].getIntensity());
    }
    ASSERT_EQ(a.getPrecursors().size(), b.getPrecursors().size());
    for (std::size_t k = 0; k < a.getPrecursors().size(); ++k)
    {
      EXPECT_NEAR(a.getPrecursors()[k].getMZ(), b.getPrecursors()[k].getMZ(), 1e-6);
      EXPECT_EQ(a.getPrecursors()[k].getCharge(), b.getPrecursors()[k].getCharge());
    }
  }
}

TEST(MzXMLFile, NestedScansZlibAndBrokenPeaks)
{
  // 32-bit network-order floats: (100, 10), (200, 20) -> base64 of big-endian bytes
  const std::string two_peaks = "QsgAAEEgAABDSAAAQaAAAA==";
  // The MS2 scan sits inside the MS1 scan's element, and the reader must still give two separate
  // spectra; "PT1M0.5S" is one minute plus 0.5 s, which is 60.5 s.
  const std::string doc = R"(<?xml version="1.0" encoding="ISO-8859-1"?>
<mzXML xmlns="http://sashimi.sourceforge.net/schema_revision/mzXML_3.2"><msRun scanCount="2">
<scan num="1" msLevel="1" peaksCount="2" retentionTime="PT1M0.5S" centroided="1">
  <peaks precision="32" byteOrder="network" pairOrder="m/z-int">)" + two_peaks + R"(</peaks>
  <scan num="2" msLevel="2" peaksCount="2" retentionTime="PT61S" collisionEnergy="35">
    <precursorMz precursorScanNum="1" precursorCharge="2" activationMethod="HCD" windowWideness="2">150.5</precursorMz>
    <peaks precision="32" byteOrder="network" pairOrder="m/z-int">)" + two_peaks + R"(</peaks>
  </scan>
</scan></msRun></mzXML>)";
  ZelvorTest::ScratchDir dir;
  const auto path = dir / "nested.mzXML";
  ZelvorTest::writeFile(path, doc);
  MSExperiment e;
  MzXMLFile().load(path.string(), e);
  ASSERT_EQ(e.size(), 2u);
  EXPECT_DOUBLE_EQ(e[0].getRT(), 60.5);
  EXPECT_EQ(e[0].getType(), SpectrumSettings::SpectrumType::CENTROID);
  ASSERT_EQ(e[0].size(), 2u);
  EXPECT_DOUBLE_EQ(e[0][1].getMZ(), 200.0);
  EXPECT_FLOAT_EQ(e[0][1].getIntensity(), 20.0f);
  ASSERT_EQ(e[1].getPrecursors().size(), 1u);
  const auto& p = e[1].getPrecursors()[0];
  EXPECT_DOUBLE_EQ(p.getMZ(), 150.5);
  EXPECT_EQ(p.getCharge(), 2);
  // windowWideness="2" is split evenly around the target, giving a lower offset of 1.
  EXPECT_DOUBLE_EQ(p.getIsolationWindowLowerOffset(), 1.0);
  EXPECT_DOUBLE_EQ(p.getActivationEnergy(), 35.0);
  // precursorScanNum="1" becomes the reference "scan=1", which getPrecursorSpectrum resolves to
  // spectrum index 0.
  EXPECT_EQ(p.getSpectrumRef(), "scan=1");
  EXPECT_EQ(e.getPrecursorSpectrum(1), 0);

  std::string broken = doc;
  // peaksCount is raised to 3 while the encoded array still holds two pairs, and loading must then
  // throw ParseError.
  broken.replace(broken.find("peaksCount=\"2\""), 14, "peaksCount=\"3\"");
  ZelvorTest::writeFile(path, broken);
  EXPECT_THROW(MzXMLFile().load(path.string(), e), Exception::ParseError);
}

#include <zelvor/format/thermo/ThermoRawFile.h>

TEST(ThermoRawFile, ClearUnsupportedError)
{
  MSExperiment e;
  try
  {
    // The file does not exist; the reader must still throw FileNotReadable with this file name and
    // a message that names the unsupported format and the converter.
    ThermoRawFile().load("run.raw", e);
    FAIL() << "no exception";
  }
  catch (const Exception::FileNotReadable& ex)
  {
    EXPECT_EQ(ex.getFilename(), "run.raw");
    const std::string what = ex.what();
    EXPECT_NE(what.find("Thermo .raw files are not supported"), std::string::npos);
    EXPECT_NE(what.find("msconvert"), std::string::npos);
  }
}

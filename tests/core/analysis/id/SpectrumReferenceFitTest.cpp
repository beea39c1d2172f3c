// Whether identifications fit the spectra they name: found (by native ID or scan number here), an MS2 spectrum,
// and a precursor m/z that is the peptide's (its isotopes -1 to +3 within the isolation window).
#include <zelvor/analysis/id/SpectrumReferenceFit.h>

#include <gtest/gtest.h>

using namespace Zelvor;

namespace
{
  MSSpectrum spectrum(const std::string& native_id, unsigned level, double precursor_mz = 0.0, double window = 0.0)
  {
    MSSpectrum s;
    s.setNativeID(native_id);
    s.setMSLevel(level);
    if (level == 2)
    {
      Precursor p;
      p.setMZ(precursor_mz);
      p.setIsolationWindowLowerOffset(window);
      p.setIsolationWindowUpperOffset(window);
      s.setPrecursors({p});
    }
    return s;
  }

  // PEPTIDEK at charge 2, naming `reference`.
  PeptideIdentification identification(const std::string& reference)
  {
    PeptideIdentification id;
    id.setSpectrumReference(reference);
    id.setHits({PeptideHit(1.0, 1, 2, AASequence::fromString("PEPTIDEK"))});
    return id;
  }
} // namespace

TEST(SpectrumReferenceFit, KindsOfUnfitIdentifications)
{
  const double mz = AASequence::fromString("PEPTIDEK").getMZ(2);
  const double isotope = 1.0033548378 / 2.0;
  MSExperiment run;
  run.addSpectrum(spectrum("controllerType=0 controllerNumber=1 scan=1", 1));
  run.addSpectrum(spectrum("controllerType=0 controllerNumber=1 scan=2", 2, mz));
  run.addSpectrum(spectrum("controllerType=0 controllerNumber=1 scan=3", 2, mz + 2.0 * isotope));
  run.addSpectrum(spectrum("controllerType=0 controllerNumber=1 scan=4", 2, mz + 25.0));
  run.addSpectrum(spectrum("controllerType=0 controllerNumber=1 scan=5", 2, mz + 1.4, 1.5));

  struct Case
  {
    std::string reference;
    std::size_t missing, not_fragment, other_precursor;
  };
  const std::vector<Case> cases = {
    {"controllerType=0 controllerNumber=1 scan=2", 0, 0, 0}, // its own spectrum
    {"scan=2", 0, 0, 0},                                    // by scan number
    {"controllerType=0 controllerNumber=1 scan=3", 0, 0, 0}, // the precursor picked at M+2
    {"controllerType=0 controllerNumber=1 scan=5", 0, 0, 0}, // within a wide isolation window
    {"controllerType=0 controllerNumber=1 scan=9", 1, 0, 0},
    {"controllerType=0 controllerNumber=1 scan=1", 0, 1, 0},
    {"controllerType=0 controllerNumber=1 scan=4", 0, 0, 1},
  };
  for (const auto& c : cases)
  {
    PeptideIdentificationList ids = {identification(c.reference)};
    const SpectrumReferenceFit fit = SpectrumReferenceFit::resolve(run, ids);
    EXPECT_EQ(fit.referenced, 1u) << c.reference;
    EXPECT_EQ(fit.missing, c.missing) << c.reference;
    EXPECT_EQ(fit.not_fragment, c.not_fragment) << c.reference;
    EXPECT_EQ(fit.other_precursor, c.other_precursor) << c.reference;
  }

  // Half unfit is not most; the description names every kind with an example.
  PeptideIdentificationList ids = {identification("scan=2"), identification("scan=1")};
  EXPECT_FALSE(SpectrumReferenceFit::resolve(run, ids).mostUnfit());
  ids = {identification("scan=2"), identification("scan=1"), identification("scan=4"), identification("")}; // the last names no spectrum: not counted
  const SpectrumReferenceFit fit = SpectrumReferenceFit::resolve(run, ids);
  EXPECT_EQ(fit.referenced, 3u);
  // Found ones are named by their spectrum's native ID from then on; the matching is counted.
  EXPECT_EQ(ids[0].getSpectrumReference(), "controllerType=0 controllerNumber=1 scan=2");
  EXPECT_EQ(fit.matching.by_way[static_cast<std::size_t>(SpectrumReferenceMatcher::Way::SCAN_NUMBER)], 3u);
  EXPECT_TRUE(fit.mostUnfit());
  EXPECT_EQ(fit.describe("a.idXML", "a.mzML"),
            "2 of 3 identification(s) in a.idXML do not fit the spectra they name in a.mzML: 1 name an MS1 spectrum or one of another MS "
            "level than 2 (e.g. 'scan=1'), 1 name an MS2 spectrum whose precursor m/z is not theirs (e.g. 'scan=4').");
}

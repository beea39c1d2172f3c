// Isobaric kits, their correction matrices, the least-squares correction, reporter extraction
// and normalisation.
#include <zelvor/analysis/quantitation/IsobaricChannelExtractor.h>
#include <zelvor/analysis/quantitation/IsobaricNormalizer.h>
#include <zelvor/analysis/quantitation/IsobaricQuantifier.h>
#include <zelvor/analysis/quantitation/IsobaricQuantitationMethod.h>
#include <zelvor/analysis/quantitation/NonNegativeLeastSquaresSolver.h>
#include <zelvor/analysis/quantitation/PrecursorPurity.h>
#include <zelvor/chemistry/Residue.h>
#include <zelvor/kernel/ConsensusMap.h>
#include <zelvor/kernel/MSExperiment.h>
#include <zelvor/base/Exception.h>
#include <zelvor/base/StringUtils.h>

#include "TestSupport.h"

#include <cmath>
#include <fstream>
#include <limits>
#include <random>
#include <map>
#include <set>
#include <sstream>

using namespace Zelvor;

namespace
{
  // A purity table "Tag,-2,-1,+1,+2" (or with more shift columns) as correction_matrix entries.
  std::vector<std::string> purityTable(const std::filesystem::path& path)
  {
    std::ifstream in(path);
    std::string line;
    // The first row names the columns, and each later cell is stored under its column's name, so
    // the four shift fields are picked by name whatever their order or however many other columns
    // the table has.
    std::getline(in, line);
    std::vector<std::string> header;
    {
      std::stringstream s(line);
      std::string cell;
      while (std::getline(s, cell, ',')) header.push_back(StringUtils::trim(cell));
    }
    std::vector<std::string> entries;
    while (std::getline(in, line))
    {
      std::stringstream s(line);
      std::string cell;
      std::map<std::string, std::string> row;
      for (std::size_t i = 0; std::getline(s, cell, ','); ++i) row[header[i]] = StringUtils::trim(cell);
      // Each data row becomes one entry in the order -2/-1/+1/+2 and the tag column is dropped, so
      // the entries follow the row order of the file; a shift column the table lacks gives an
      // empty field.
      entries.push_back(row["-2"] + "/" + row["-1"] + "/" + row["+1"] + "/" + row["+2"]);
    }
    return entries;
  }
} // namespace

TEST(IsobaricQuantitationMethod, NineKitsWithConsistentChannelsAndMatrices)
{
  std::set<std::string> names;
  // The test expects nine distinct method names from this loop, and create rejects 0 and 10, the
  // values just outside it.
  for (int type = 1; type <= IsobaricQuantitationMethod::METHOD_COUNT; ++type)
  {
    const auto method = IsobaricQuantitationMethod::create(type);
    names.insert(method->getMethodName());
    const auto& channels = method->getChannelInformation();
    ASSERT_FALSE(channels.empty());
    // Centres must rise strictly, checked pair by pair, so the channel index follows reporter
    // mass.
    for (std::size_t c = 1; c < channels.size(); ++c) EXPECT_LT(channels[c - 1].center, channels[c].center) << method->getMethodName();
    const Matrix<double> m = method->getIsotopeCorrectionMatrix();
    ASSERT_EQ(m.rows(), channels.size());
    // Column c holds where channel c's reagent is observed: every entry is non-negative and the
    // column sums to at most 1, since shifts onto masses the kit lacks are lost, while the
    // diagonal, the share kept, stays above 0.85.
    for (std::size_t col = 0; col < m.cols(); ++col)
    {
      double sum = 0.0;
      for (std::size_t row = 0; row < m.rows(); ++row)
      {
        EXPECT_GE(m(row, col), 0.0);
        sum += m(row, col);
      }
      EXPECT_LE(sum, 1.0 + 1e-12);
      EXPECT_GT(m(col, col), 0.85);
    }
  }
  EXPECT_EQ(names.size(), 9u);
  EXPECT_THROW(IsobaricQuantitationMethod::create(0), Exception::IllegalArgument);
  EXPECT_THROW(IsobaricQuantitationMethod::create(10), Exception::IllegalArgument);
  EXPECT_EQ(IsobaricQuantitationMethod::create(6)->getChannelInformation()[2].name, "127C");
  EXPECT_NEAR(IsobaricQuantitationMethod::create(6)->getChannelInformation()[2].center, 127.131081, 1e-6);
}

// The peptide as each kit labels it: the reagent on the N-terminus and the lysines that carry nothing else.
TEST(IsobaricQuantitationMethod, PeptideWithTheKitsLabel)
{
  for (int type = 1; type <= 9; ++type)
  {
    const auto method = IsobaricQuantitationMethod::create(type);
    const std::string reagent = method->getLabelModification();
    SCOPED_TRACE(method->getMethodName());
    const auto mass = [](const std::string& text) { return AASequence::fromString(text).getMonoWeight(); };
    // Both lysines of PEPTIDEKAK get the reagent, including the one before the C-terminal A,
    // besides the N-terminus.
    EXPECT_NEAR(method->withLabel(AASequence::fromString("PEPTIDEKAK")).getMonoWeight(),
                mass(".(" + reagent + ")PEPTIDEK(" + reagent + ")AK(" + reagent + ")"), 1e-6);
    // An N-terminus already acetylated and a lysine that already carries a heavy label keep their
    // modifications; only the free lysine gets the reagent.
    EXPECT_NEAR(method->withLabel(AASequence::fromString(".(Acetyl)PEPK(Label:13C(6)15N(2))AK")).getMonoWeight(),
                mass(".(Acetyl)PEPK(Label:13C(6)15N(2))AK(" + reagent + ")"), 1e-6);
  }
}

TEST(IsobaricQuantitationMethod, CorrectionMatrixFromVendorPurityTables)
{
  const auto dir = ZelvorTest::sharedData("tmt/itraq4_msnbase");
  if (dir.empty()) ZELVOR_SKIP_MISSING_CHECKER() << "shared data tmt/itraq4_msnbase absent";
  // iTRAQ 4-plex: 114 loses 1% to -1 (no channel), 5.9% to 115 and 0.2% to 116.
  auto itraq = IsobaricQuantitationMethod::create(1);
  Param p = itraq->getParameters();
  p.setValue("correction_matrix", purityTable(dir / "iTRAQ4plexPurityCorrections.csv"));
  itraq->setParameters(p);
  const Matrix<double> m = itraq->getIsotopeCorrectionMatrix();
  // The diagonal is one minus all four shifts of the channel's row: for 114 that is 1 - (0 + 1.0 +
  // 5.9 + 0.2) / 100 = 0.929, and the 1% at -1 lands in no row because no channel lies there.
  EXPECT_NEAR(m(0, 0), 1.0 - 0.071, 1e-12);
  EXPECT_NEAR(m(1, 0), 0.059, 1e-12);
  EXPECT_NEAR(m(2, 0), 0.002, 1e-12);
  // Rows are the receiving channel and columns the source: 115's -1 share lands in row 0, the 114
  // channel.
  EXPECT_NEAR(m(0, 1), 0.02, 1e-12);  // 115 at -1
  // Column 3 is 117: its -2 share of 0.1% lands on 115 and its -1 share of 4% on 116, leaving 1 -
  // 0.077 on the diagonal.
  EXPECT_NEAR(m(1, 3), 0.001, 1e-12);
  EXPECT_NEAR(m(2, 3), 0.04, 1e-12);
  EXPECT_NEAR(m(3, 3), 1.0 - 0.077, 1e-12);

  // TMT 6-plex: 131 puts 0.2% two channels down (129), 3.2% on 130.
  auto tmt = IsobaricQuantitationMethod::create(5);
  ASSERT_EQ(tmt->getMethodName(), "tmt6plex");
  p = tmt->getParameters();
  p.setValue("correction_matrix", purityTable(dir / "TMT6plexPurityCorrections.csv"));
  tmt->setParameters(p);
  const Matrix<double> t = tmt->getIsotopeCorrectionMatrix();
  EXPECT_NEAR(t(1, 0), 0.061, 1e-12);
  EXPECT_NEAR(t(3, 5), 0.002, 1e-12);
  EXPECT_NEAR(t(4, 5), 0.032, 1e-12);
  // 131 loses 6.2% in all, but only 0.2% + 3.2% = 3.4% appears in other rows; the remaining 2.8%
  // of its +1 and +2 shifts falls above the kit and is dropped.
  EXPECT_NEAR(t(5, 5), 1.0 - 0.062, 1e-12);

  // iTRAQ 8-plex: 119 puts 0.1% on 121 (+2; there is no 120) and 4% on 120, which is lost.
  auto itraq8 = IsobaricQuantitationMethod::create(2);
  Param p8 = itraq8->getParameters();
  p8.setValue("correction_matrix", purityTable(dir / "iTRAQ8plexPurityCorrections.csv"));
  itraq8->setParameters(p8);
  const Matrix<double> e = itraq8->getIsotopeCorrectionMatrix();
  // Shifts are placed by reporter mass, not by index: the +2 share of 119 (index 6) lands on 121
  // at index 7, while the +1 share would land on 120, which has no row.
  EXPECT_NEAR(e(7, 6), 0.001, 1e-12);
  EXPECT_NEAR(e(6, 6), 1.0 - 0.062, 1e-12);
  EXPECT_NEAR(e(5, 6), 0.02, 1e-12);
  EXPECT_NEAR(e(0, 1), 0.01, 1e-12);

  // A list that does not fit the kit, here a single entry of three fields for six channels, is
  // refused by setParameters.
  p.setValue("correction_matrix", std::vector<std::string>{"1/2/3"});
  EXPECT_THROW(tmt->setParameters(p), Exception::InvalidParameter);
}

TEST(NonNegativeLeastSquaresSolver, RecoversKnownSolutionsAndRespectsBounds)
{
  // The fixed seed makes every round draw the same matrices and solutions on each run.
  std::mt19937 random(7);
  std::uniform_real_distribution<double> value(0.0, 1.0);
  for (int round = 0; round < 20; ++round)
  {
    // Sizes cycle through 4 to 11.
    const std::size_t n = 4 + round % 8;
    Matrix<double> a(n, n);
    std::vector<double> truth(n), b(n, 0.0), x;
    for (std::size_t i = 0; i < n; ++i)
    {
      // In every third round every third component is zero, so some of the solution lies on the
      // bound x >= 0.
      truth[i] = (round % 3 == 0 && i % 3 == 0) ? 0.0 : 1000.0 * value(random);
      // Diagonal 0.9 against off-diagonal entries below 0.05 keeps A diagonally dominant: even at
      // n = 11 a row's off-diagonal sum stays below 10 * 0.05 = 0.5, so A is invertible and the
      // exact solution is unique.
      for (std::size_t j = 0; j < n; ++j) a(i, j) = i == j ? 0.9 : 0.05 * value(random);
    }
    // b is built as A * truth, so an exact non-negative fit exists and the solver must find it to
    // 1e-6.
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = 0; j < n; ++j) b[i] += a(i, j) * truth[j];
    EXPECT_EQ(NonNegativeLeastSquaresSolver::solve(a, b, x), NonNegativeLeastSquaresSolver::SOLVED);
    for (std::size_t i = 0; i < n; ++i) EXPECT_NEAR(x[i], truth[i], 1e-6);
  }
  // The unconstrained solution would be negative: x = (0, 1) minimises |A x - b| with x >= 0.
  Matrix<double> a(2, 2);
  // Worked numbers: without bounds x = (-1, 2); with x[0] held at 0, x[1] minimises (x1 - 1)^2 +
  // (x1 - 2)^2, which gives 1.5.
  a(0, 0) = 1.0, a(0, 1) = 1.0, a(1, 0) = 0.0, a(1, 1) = 1.0;
  std::vector<double> x;
  NonNegativeLeastSquaresSolver::solve(a, {1.0, 2.0}, x);
  EXPECT_NEAR(x[0], 0.0, 1e-12);
  EXPECT_NEAR(x[1], 1.5, 1e-12);
  // Non-finite observations count as 0; sizes must fit.
  NonNegativeLeastSquaresSolver::solve(a, {std::numeric_limits<double>::quiet_NaN(), 2.0}, x);
  // Only finiteness is checked here, not particular values.
  EXPECT_TRUE(std::isfinite(x[0]) && std::isfinite(x[1]));
  // One observation for a two-row matrix does not fit and throws.
  EXPECT_THROW(NonNegativeLeastSquaresSolver::solve(a, {1.0}, x), Exception::IllegalArgument);
}

TEST(IsobaricChannelExtractor, TakesTheStrongestPeakAndReadsAbsentChannelsAsZero)
{
  const auto method = IsobaricQuantitationMethod::create(1);
  IsobaricChannelExtractor extractor(method.get());
  MSExperiment run;
  MSSpectrum spectrum;
  spectrum.setMSLevel(2);
  // Both 114 peaks lie 0.7 mTh apart inside the tolerance; the stronger one, 300, is taken, and
  // the record counts both.
  spectrum.push_back(Peak1D(114.1105, 50.0f));
  spectrum.push_back(Peak1D(114.1112, 300.0f));
  spectrum.push_back(Peak1D(115.1082, 200.0f));
  spectrum.push_back(Peak1D(116.1150, 999.0f)); // 3.4 mTh off: outside the default 2 mTh
  run.addSpectrum(spectrum);
  std::vector<ChannelRecord> records;
  const std::vector<double> values = extractor.extractSingleSpec(0, run, records);
  ASSERT_EQ(values.size(), 4u);
  EXPECT_EQ(values[0], 300.0);
  EXPECT_EQ(values[1], 200.0);
  // Channel 2 (116) reads 0 because its only peak is out of tolerance, and channel 3 (117) has no
  // peak at all.
  EXPECT_EQ(values[2], 0.0);
  EXPECT_EQ(values[3], 0.0);
  EXPECT_EQ(records[0].second, 2u);
  // The first field of a record is NaN for a channel with no peak in tolerance.
  EXPECT_TRUE(std::isnan(records[2].first));

  // A window starting at 115 leaves out the 114 channel; moving its start to 100 covers all four.
  spectrum.getScanWindows().push_back({115.0, 2000.0});
  EXPECT_FALSE(IsobaricChannelExtractor::scanWindowCoversChannels(spectrum, *method, 0.002));
  spectrum.getScanWindows().front().begin = 100.0;
  EXPECT_TRUE(IsobaricChannelExtractor::scanWindowCoversChannels(spectrum, *method, 0.002));

  ConsensusMap map;
  extractor.registerChannelsInOutputMap(map, "a.mzML");
  extractor.registerChannelsInOutputMap(map, "b.mzML");
  // Each call adds one column per channel, so two files give 2 * 4 = 8 headers, and index 5 is the
  // second file's 115 channel.
  ASSERT_EQ(map.getColumnHeaders().size(), 8u);
  EXPECT_EQ(map.getColumnHeaders().at(5).filename, "b.mzML");
  EXPECT_EQ(map.getColumnHeaders().at(5).label, "itraq4plex_115");
  EXPECT_EQ(map.getExperimentType(), "labeled_MS2");
}

TEST(IsobaricQuantifier, CorrectionUndoesTheImpurities)
{
  const auto method = IsobaricQuantitationMethod::create(1);
  IsobaricQuantifier quantifier(method.get());
  const Matrix<double> m = method->getIsotopeCorrectionMatrix();
  const std::vector<double> truth = {100.0, 0.0, 400.0, 250.0};
  std::vector<double> observed(4, 0.0);
  for (std::size_t r = 0; r < 4; ++r)
    for (std::size_t c = 0; c < 4; ++c) observed[r] += m(r, c) * truth[c];
  const std::vector<double> corrected = quantifier.correct(observed);
  for (std::size_t c = 0; c < 4; ++c) EXPECT_NEAR(corrected[c], truth[c], 1e-9);
}

TEST(IsobaricNormalizer, MedianRatiosToTheReferenceSkippingNonFiniteValues)
{
  const auto method = IsobaricQuantitationMethod::create(1);
  IsobaricChannelExtractor extractor(method.get());
  ConsensusMap map;
  extractor.registerChannelsInOutputMap(map, "a.mzML");
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Against channel 0, channel 1 is always 2x and channel 2 always 0.5x; channel 3 gives the
  // ratios NaN, 0, inf and 0.3, so the factor rests on the one finite positive ratio.
  const double rows[4][4] = {{100, 200, 50, nan}, {10, 20, 5, 0}, {1000, 2000, 500, INFINITY}, {100, 200, 50, 30}};
  for (const auto& row : rows)
  {
    ConsensusFeature feature;
    for (std::size_t c = 0; c < 4; ++c) feature.insert(FeatureHandle(c, c, 1.0, 114.0 + double(c), row[c]));
    map.push_back(feature);
  }
  const std::vector<double> factors = IsobaricNormalizer(*method).normalize(map);
  EXPECT_NEAR(factors[1], 2.0, 1e-12);
  EXPECT_NEAR(factors[2], 0.5, 1e-12);
  EXPECT_NEAR(factors[3], 0.3, 1e-12); // only the one finite, positive ratio
  const auto& first = map.front().getFeatures();
  for (const auto& handle : first)
  {
    // Dividing by the factors brings 200 / 2 and 50 / 0.5 back to 100, while the NaN of channel 3
    // stays NaN.
    if (handle.getMapIndex() < 3) EXPECT_NEAR(handle.getIntensity(), 100.0, 1e-4);
    else EXPECT_TRUE(std::isnan(handle.getIntensity()));
  }
  // The feature intensity comes out at 300, the three finite handle intensities of 100 added up.
  EXPECT_NEAR(map.front().getIntensity(), 300.0, 1e-3);
}

TEST(PrecursorPurity, SpsPrecursorsMatchingFragmentsByCharge)
{
  const AASequence peptide = AASequence::fromString("PEPTIDEK");
  const double y3 = peptide.getSuffix(3).getMZ(1, Residue::YIon);
  const double b4_2 = peptide.getPrefix(4).getMZ(2, Residue::BIon);
  std::vector<Precursor> sps(3);
  sps[0].setMZ(y3 * (1.0 + 5e-6)); // 5 ppm off
  sps[1].setMZ(b4_2);
  sps[2].setMZ(777.7);
  // With charge at most 1 only y3 matches (5 ppm off, inside 20); charge 2 also admits b4 2+, and
  // a 2 ppm tolerance drops y3 again.
  EXPECT_EQ(PrecursorPurity::countSPSPrecursorsMatchingPeptideFragments(sps, peptide, 20.0, true, 1), 1);
  EXPECT_EQ(PrecursorPurity::countSPSPrecursorsMatchingPeptideFragments(sps, peptide, 20.0, true, 2), 2);
  EXPECT_EQ(PrecursorPurity::countSPSPrecursorsMatchingPeptideFragments(sps, peptide, 2.0, true, 2), 1);
  // With the flag false, a tolerance of 0.01 admits both fragments.
  EXPECT_EQ(PrecursorPurity::countSPSPrecursorsMatchingPeptideFragments(sps, peptide, 0.01, false, 2), 2);
}

// Mapping identifications onto features by retention time, m/z and charge.
#include <zelvor/analysis/id/IDMapper.h>

#include <gtest/gtest.h>

using namespace Zelvor;

namespace
{
  Feature feature(double rt, double mz, int charge, double rt_low, double rt_high)
  {
    Feature f;
    f.setRT(rt);
    f.setMZ(mz);
    f.setCharge(charge);
    ConvexHull2D trace;
    trace.setHullPoints({{rt_low, mz - 0.002}, {rt_high, mz + 0.002}});
    f.getConvexHulls().push_back(trace);
    ConvexHull2D second;
    second.setHullPoints({{rt_low, mz + 0.5 - 0.002}, {rt_high, mz + 0.5 + 0.002}});
    f.getConvexHulls().push_back(second);
    return f;
  }

  PeptideIdentification id(double rt, double mz, const std::string& sequence, int charge)
  {
    PeptideIdentification p;
    p.setRT(rt);
    p.setMZ(mz);
    p.insertHit(PeptideHit(0.01, 1, charge, AASequence::fromString(sequence)));
    return p;
  }
} // namespace

TEST(IDMapper, MapsByTraceRangesTolerancesAndCharge)
{
  const double mz = AASequence::fromString("PEPTIDEK").getMZ(2);
  FeatureMap map;
  map.push_back(feature(100.0, mz, 2, 90.0, 110.0));
  map.push_back(feature(300.0, mz, 2, 295.0, 305.0));
  const PeptideIdentificationList ids = {
    id(108.0, mz, "PEPTIDEK", 2),        // inside the first feature's traces
    id(114.0, mz + 0.5, "PEPTIDEK", 2),  // second isotope trace, RT within the 5 s tolerance
    id(120.0, mz, "PEPTIDEK", 2),        // too late for both
    id(100.0, mz, "PEPTIDEK", 3),        // other charge
    id(301.0, mz * (1 + 30e-6), "PEPTIDEK", 2), // 30 ppm off
  };
  std::vector<ProteinIdentification> runs(1);

  IDMapper mapper;
  Param p = mapper.getDefaults();
  p.setValue("feature:use_centroid_mz", "false");
  mapper.setParameters(p);
  FeatureMap by_traces = map;
  mapper.annotate(by_traces, ids, runs);
  EXPECT_EQ(by_traces[0].getPeptideIdentifications().size(), 2u);
  EXPECT_EQ(by_traces[1].getPeptideIdentifications().size(), 0u);
  EXPECT_EQ(by_traces.getUnassignedPeptideIdentifications().size(), 3u);
  EXPECT_EQ(by_traces.getProteinIdentifications().size(), 1u);

  // Centroid m/z: the second isotope no longer matches; ignoring the charge maps the z=3 identification.
  p.setValue("feature:use_centroid_mz", "true");
  p.setValue("ignore_charge", "true");
  p.setValue("mz_tolerance", 40.0);
  mapper.setParameters(p);
  FeatureMap centroid = map;
  mapper.annotate(centroid, ids, runs);
  EXPECT_EQ(centroid[0].getPeptideIdentifications().size(), 2u); // the first and the z=3 one
  EXPECT_EQ(centroid[1].getPeptideIdentifications().size(), 1u); // 30 ppm within 40 ppm

  // Theoretical m/z of the hit instead of the measured precursor.
  p.setValue("mz_reference", "peptide");
  p.setValue("ignore_charge", "false");
  p.setValue("mz_tolerance", 5.0);
  mapper.setParameters(p);
  FeatureMap peptide = map;
  PeptideIdentificationList off = {id(100.0, mz + 1.0, "PEPTIDEK", 2)}; // precursor on another isotope
  mapper.annotate(peptide, off, runs);
  EXPECT_EQ(peptide[0].getPeptideIdentifications().size(), 1u);
}

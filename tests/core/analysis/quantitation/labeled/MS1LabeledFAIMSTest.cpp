// FAIMS compensation voltages: annotation of identifications, repair of references per CV, mapping and
// linking per CV.
#include <zelvor/analysis/quantitation/labeled/MS1LabelKeys.h>
#include <zelvor/analysis/quantitation/labeled/MS1LabeledFAIMS.h>
#include <zelvor/analysis/quantitation/labeled/MS1LabeledSpectra.h>

#include <zelvor/base/Exception.h>

#include <gtest/gtest.h>

#include <cmath>

using namespace Zelvor;

namespace
{
  // Makes a spectrum with the given MS level, retention time and native ID. A non-NaN `cv` is
  // stored as drift time in the FAIMS unit; the NaN default means a non-FAIMS spectrum.
  MSSpectrum spectrum(unsigned level, double rt, const std::string& id, double cv = std::nan(""))
  {
    MSSpectrum s;
    s.setMSLevel(level);
    s.setRT(rt);
    s.setNativeID(id);
    if (!std::isnan(cv))
    {
      s.setDriftTime(cv);
      s.setDriftTimeUnit(DriftTimeUnit::FAIMS_COMPENSATION_VOLTAGE);
    }
    return s;
  }

  // Makes an identification with one PEPTIDEK hit. An empty `reference` sets no spectrum
  // reference, and a NaN `cv` sets no FAIMS_CV meta value.
  PeptideIdentification id(double rt, const std::string& reference = "", double cv = std::nan(""))
  {
    PeptideIdentification p;
    p.setRT(rt);
    if (!reference.empty()) p.setSpectrumReference(reference);
    if (!std::isnan(cv)) p.setMetaValue("FAIMS_CV", cv);
    p.insertHit(PeptideHit(0.01, 1, 2, AASequence::fromString("PEPTIDEK")));
    return p;
  }

  MSExperiment run(const std::vector<MSSpectrum>& spectra)
  {
    MSExperiment e;
    for (const auto& s : spectra) e.addSpectrum(s);
    return e;
  }

  // Reads FAIMS_CV; it is used only on identifications that the test expects to carry it.
  double cv(const PeptideIdentification& p) { return static_cast<double>(p.getMetaValue("FAIMS_CV")); }
} // namespace

TEST(MS1LabeledFAIMS, NoFaimsDataChangesNothing)
{
  const MSExperiment e = run({spectrum(1, 1.0, "scan=1"), spectrum(2, 1.5, "scan=2")});
  PeptideIdentificationList ids = {id(1.5, "scan=2"), id(9.0)};
  const PeptideIdentificationList before = ids;
  MS1LabeledFAIMS::annotateCompensationVoltages(e, ids);
  // The whole list is compared, so no reference or CV may be added when the run has no FAIMS
  // spectra.
  EXPECT_EQ(ids, before);
  // Without FAIMS the references are repaired by retention time alone.
  EXPECT_THROW(MS1LabeledSpectra::addMissingSpectrumReferences(e, ids), Exception::MissingInformation); // RT 9.0 has no MS2
  PeptideIdentificationList near = {id(1.505)};
  MS1LabeledSpectra::addMissingSpectrumReferences(e, near);
  // The identification at RT 1.505 has no reference and gets that of the MS2 spectrum at 1.5.
  EXPECT_EQ(near[0].getSpectrumReference(), "scan=2");
  // An identification without a retention time cannot be matched and throws.
  PeptideIdentificationList no_rt = {id(std::nan(""))};
  EXPECT_THROW(MS1LabeledSpectra::addMissingSpectrumReferences(e, no_rt), Exception::MissingInformation);
}

TEST(MS1LabeledFAIMS, SingleAndMultipleVoltages)
{
  // Single CV: an identification without reference and CV gets both.
  const MSExperiment single = run({spectrum(1, 1.0, "scan=1", -45.0), spectrum(2, 1.5, "scan=2"), spectrum(1, 2.0, "scan=3", -45.0)});
  PeptideIdentificationList ids = {id(1.5)};
  MS1LabeledFAIMS::annotateCompensationVoltages(single, ids);
  // With a single voltage in the run, the CV of the preceding MS1 spectrum is copied onto the
  // identification.
  EXPECT_DOUBLE_EQ(cv(ids[0]), -45.0);
  EXPECT_EQ(ids[0].getSpectrumReference(), "scan=2");

  // Two CVs: the fragment inherits the CV of the preceding FAIMS MS1 spectrum; RT alone is ambiguous.
  const MSExperiment multi = run({spectrum(1, 1.0, "scan=1", -40.005), spectrum(2, 1.2, "scan=2"), spectrum(1, 1.4, "scan=3", -60.0),
                                  spectrum(2, 1.6, "scan=4"), spectrum(1, 1.8, "scan=5"), spectrum(2, 2.0, "scan=6")});
  // The second reference is an index rather than a native ID and is still resolved; the third
  // carries an annotated CV of -40.0.
  PeptideIdentificationList refs = {id(1.2, "scan=2"), id(1.6, "index=3"), id(1.2, "scan=2", -40.0)};
  MS1LabeledFAIMS::annotateCompensationVoltages(multi, refs);
  EXPECT_DOUBLE_EQ(cv(refs[0]), -40.005);
  EXPECT_DOUBLE_EQ(cv(refs[1]), -60.0);
  // |-40.0 − (-40.005)| = 0.005 lies within 0.01, so the annotation is accepted and replaced by
  // the MS1 value.
  EXPECT_DOUBLE_EQ(cv(refs[2]), -40.005); // within 0.01: stored as the MS1 value
  PeptideIdentificationList unknown = {id(1.2)};
  // Without a reference or CV, RT 1.2 cannot pick one voltage when two are present, so the call
  // throws.
  EXPECT_THROW(MS1LabeledFAIMS::annotateCompensationVoltages(multi, unknown), Exception::MissingInformation);
  // A fragment after a non-FAIMS MS1 spectrum has no CV of its own.
  PeptideIdentificationList after_plain = {id(2.0, "scan=6")};
  // scan=6 follows scan=5, an MS1 spectrum without CV, so the identification throws even though it
  // names its spectrum.
  EXPECT_THROW(MS1LabeledFAIMS::annotateCompensationVoltages(multi, after_plain), Exception::MissingInformation);
  // Annotated CV given: the reference is repaired within that CV.
  PeptideIdentificationList by_cv = {id(1.601, "", -60.0)};
  MS1LabeledFAIMS::annotateCompensationVoltages(multi, by_cv);
  // Within CV -60 the only MS2 spectrum is scan=4 at 1.6. scan=2 at 1.2 belongs to -40.005 and is
  // not a candidate.
  EXPECT_EQ(by_cv[0].getSpectrumReference(), "scan=4");

  PeptideIdentificationList disagree = {id(1.2, "scan=2", -60.0)};
  // scan=2 follows the -40.005 MS1 spectrum, so an annotated -60 contradicts it.
  EXPECT_THROW(MS1LabeledFAIMS::annotateCompensationVoltages(multi, disagree), Exception::InvalidParameter);
  PeptideIdentificationList absent = {id(1.2, "", -70.0)};
  // -70 matches no voltage present in the run.
  EXPECT_THROW(MS1LabeledFAIMS::annotateCompensationVoltages(multi, absent), Exception::InvalidParameter);
  PeptideIdentificationList infinite = {id(1.2, "scan=2", INFINITY)};
  // A non-finite annotated CV is rejected before any lookup.
  EXPECT_THROW(MS1LabeledFAIMS::annotateCompensationVoltages(multi, infinite), Exception::InvalidParameter);

  const MSExperiment close = run({spectrum(1, 1.0, "scan=1", -40.0), spectrum(1, 1.1, "scan=2", -40.008)});
  PeptideIdentificationList ambiguous = {id(1.0, "x", -40.004)};
  // -40.004 lies 0.004 from both -40.0 and -40.008, so its voltage cannot be chosen and the call
  // throws.
  EXPECT_THROW(MS1LabeledFAIMS::annotateCompensationVoltages(close, ambiguous), Exception::InvalidParameter);

  // Two MS2 spectra of one CV at one retention time cannot be told apart.
  const MSExperiment twins = run({spectrum(1, 1.0, "scan=1", -45.0), spectrum(2, 1.5, "scan=2"), spectrum(2, 1.5, "scan=3")});
  PeptideIdentificationList twin = {id(1.5)};
  // Two MS2 spectra share RT 1.5 and voltage -45, so the identification without a reference cannot
  // pick one.
  EXPECT_THROW(MS1LabeledFAIMS::annotateCompensationVoltages(twins, twin), Exception::MissingInformation);

  const MSExperiment broken = run({spectrum(1, 1.0, "scan=1", -1.0)});
  PeptideIdentificationList any = {id(1.0, "scan=1")};
  // The reference names the run's only spectrum, an MS1 spectrum with a CV and no MS2 after it,
  // and the call throws.
  EXPECT_THROW(MS1LabeledFAIMS::annotateCompensationVoltages(broken, any), Exception::MissingInformation);
}

TEST(MS1LabeledFAIMS, SpectrumAtSameRTAndCV)
{
  MSExperiment e = run({spectrum(1, 1.0, "a", -40.0), spectrum(1, 1.0, "b", -60.0), spectrum(1, 1.0, "c"), spectrum(1, 2.0, "d", -60.0)});
  for (auto& s : e.getSpectra())
  {
    // Setup: each FAIMS spectrum also carries its drift time as the FAIMS_CV meta value.
    if (s.getDriftTimeUnit() == DriftTimeUnit::FAIMS_COMPENSATION_VOLTAGE) s.setMetaValue("FAIMS_CV", s.getDriftTime());
  }
  const MSSpectrum probe = spectrum(1, 1.0, "x");
  // a, b and c share RT 1.0, so the CV decides: -60 selects b, and d at RT 2.0 is not considered.
  EXPECT_EQ(spectrumAtSameRTAndCV(e, probe, -60.0)->getNativeID(), "b");
  // With no CV requested, only the spectrum without a voltage (c) matches, not a or b.
  EXPECT_EQ(spectrumAtSameRTAndCV(e, probe, std::nullopt)->getNativeID(), "c");
  // No spectrum at RT 1.0 has CV -50, so the result is a null pointer.
  EXPECT_EQ(spectrumAtSameRTAndCV(e, probe, -50.0), nullptr);
}

TEST(MS1LabeledFAIMS, AnnotatePerVoltage)
{
  // Two multiplets at different CVs with one channel feature each; the mapper attaches every identification
  // of the group to every feature (a stand-in that shows what the per-CV split hands over).
  ConsensusMap multiplets;
  FeatureMap features;
  for (int i = 0; i < 3; ++i)
  {
    Feature f;
    f.setUniqueId(100 + i);
    f.setMetaValue("FAIMS_CV", i == 0 ? -40.0 : -60.0);
    features.push_back(f);
    ConsensusFeature multiplet;
    // Multiplet i holds feature 100 + i on map index i % 2, so the columns run 0, 1, 0. Feature
    // 100 is at -40 and features 101 and 102 at -60.
    multiplet.insert(FeatureHandle(i % 2, 100 + i, 0, 0, 0));
    multiplets.push_back(multiplet);
  }
  PeptideIdentificationList ids = {id(1.0, "scan=1", -40.0), id(1.0, "scan=2", -60.0), id(1.0, "scan=3", -80.0)};
  std::vector<ProteinIdentification> runs(1);
  std::vector<std::size_t> group_sizes;
  // Records each group's identification count and gives every feature of the group all of that
  // group's identifications.
  const auto mapper = [&](FeatureMap& group, const PeptideIdentificationList& group_ids, const std::vector<ProteinIdentification>&) {
    group_sizes.push_back(group_ids.size());
    for (auto& f : group) f.getPeptideIdentifications() = group_ids;
  };
  MS1LabeledFAIMS::annotate(mapper, multiplets, features, ids, runs);
  EXPECT_EQ(group_sizes, (std::vector<std::size_t>{1, 1})); // -60, then -40; the -80 identification has no features
  ASSERT_EQ(multiplets[0].getPeptideIdentifications().size(), 1u);
  // Multiplet 0 holds the -40 feature, so it receives only the -40 identification.
  EXPECT_DOUBLE_EQ(cv(multiplets[0].getPeptideIdentifications()[0]), -40.0);
  // map_index comes from the handle's map index: 0 here and 1 for multiplet 1.
  EXPECT_EQ(static_cast<int>(multiplets[0].getPeptideIdentifications()[0].getMetaValue("map_index")), 0);
  // The helper key MS1Label:id_index is not left on the output identifications.
  EXPECT_FALSE(multiplets[0].getPeptideIdentifications()[0].metaValueExists("MS1Label:id_index"));
  ASSERT_EQ(multiplets[1].getPeptideIdentifications().size(), 1u);
  EXPECT_EQ(static_cast<int>(multiplets[1].getPeptideIdentifications()[0].getMetaValue("map_index")), 1);
  // Multiplet 2 shares voltage -60 with multiplet 1 and also receives that voltage's one
  // identification.
  EXPECT_EQ(multiplets[2].getPeptideIdentifications().size(), 1u);
  ASSERT_EQ(multiplets.getUnassignedPeptideIdentifications().size(), 1u);
  EXPECT_DOUBLE_EQ(cv(multiplets.getUnassignedPeptideIdentifications()[0]), -80.0);
  // The single run's protein identification is carried into the consensus map.
  EXPECT_EQ(multiplets.getProteinIdentifications().size(), 1u);

  // A feature that belongs to no multiplet.
  FeatureMap stray = features;
  stray[0].setUniqueId(999);
  ConsensusMap fresh;
  // `fresh` holds no multiplets, so feature 999 has no handle to belong to and the call throws.
  EXPECT_THROW(MS1LabeledFAIMS::annotate(mapper, fresh, stray, ids, runs), Exception::InvalidValue);
}

TEST(MS1LabeledFAIMS, GroupByVoltageAndAppend)
{
  // Builds a map with columns 0 and 1 both named a.mzML and one protein identification. Each CV
  // gives a feature with one column-0 handle whose unique ID is `value * -10` (for example, 400
  // for -40). A NaN CV leaves FAIMS_CV unset.
  const auto makeMap = [](const std::vector<double>& cvs) {
    ConsensusMap map;
    map.getColumnHeaders()[0].filename = "a.mzML";
    map.getColumnHeaders()[1].filename = "a.mzML";
    for (double value : cvs)
    {
      ConsensusFeature f;
      f.insert(FeatureHandle(0, static_cast<std::uint64_t>(value * -10), 0, 0, 0));
      if (!std::isnan(value)) f.setMetaValue("FAIMS_CV", value);
      map.push_back(f);
    }
    map.getProteinIdentifications().resize(1);
    return map;
  };
  std::vector<std::size_t> group_sizes;
  // Counts the features handed over in one group and appends each map of the group into `out` with
  // `appendMap`.
  const auto concatenate = [&](const std::vector<ConsensusMap>& maps, ConsensusMap& out) {
    std::size_t n = 0;
    for (const auto& m : maps)
    {
      n += m.size();
      MS1LabeledFAIMS::appendMap(out, m);
    }
    group_sizes.push_back(n);
  };
  ConsensusMap out;
  MS1LabeledFAIMS::groupByCV(concatenate, {makeMap({-40.0, -60.0}), makeMap({-40.0})}, out);
  // The first map contributes -40 and -60 and the second -40. Groups run in ascending CV order, so
  // -60 gets 1 feature and -40 gets 2.
  EXPECT_EQ(group_sizes, (std::vector<std::size_t>{1, 2})); // -60 first (ascending), then -40
  ASSERT_EQ(out.size(), 3u);
  EXPECT_DOUBLE_EQ(static_cast<double>(out[0].getMetaValue("FAIMS_CV")), -60.0);
  // Column 0's size counts the handles of all 3 appended features.
  EXPECT_EQ(out.getColumnHeaders().at(0).size, 3u);
  EXPECT_EQ(out.getProteinIdentifications().size(), 1u); // only from the first appended map

  // No CV anywhere: one group, no "FAIMS_CV" written.
  group_sizes.clear();
  ConsensusMap plain;
  MS1LabeledFAIMS::groupByCV(concatenate, {makeMap({std::nan("")})}, plain);
  EXPECT_EQ(group_sizes, std::vector<std::size_t>{1});
  // With no voltage in any map, the single group's features are written without a FAIMS_CV meta
  // value.
  EXPECT_FALSE(plain[0].metaValueExists("FAIMS_CV"));

  // A handle whose column is missing, and appending a map with an unknown column, fail with a message.
  ConsensusMap bad = makeMap({-40.0});
  // Column 7 has no header in this map.
  bad[0].insert(FeatureHandle(7, 1, 0, 0, 0));
  EXPECT_THROW(MS1LabeledFAIMS::groupByCV(concatenate, {bad}, out), Exception::ElementNotFound);
  ConsensusMap other = makeMap({-40.0});
  other.getColumnHeaders()[5].filename = "b.mzML";
  ConsensusMap target = makeMap({});
  // `other` has a column 5 that `target` lacks.
  EXPECT_THROW(MS1LabeledFAIMS::appendMap(target, other), Exception::ElementNotFound);
}

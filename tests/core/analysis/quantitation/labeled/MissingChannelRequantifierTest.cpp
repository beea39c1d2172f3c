// Re-quantification of missing channels, and the per-feature notes of re-quantified and targeted runs after linking.
#include "LabeledSetup.h"

#include <zelvor/analysis/quantitation/labeled/MissingChannelRequantifier.h>
#include <zelvor/analysis/quantitation/labeled/TargetedQuantifier.h>

#include <zelvor/analysis/featurefinding/GroupArbiterAlgorithm.h>
#include <zelvor/base/LogStream.h>
#include <zelvor/kernel/ConsensusMap.h>
#include <zelvor/kernel/FeatureMap.h>

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

using namespace Zelvor;

namespace
{
  // Mass difference between neighbouring isotopes in Da; `build` divides it by 2 because every ion
  // here has charge 2, so isotope g of a channel sits at its m/z plus g * SPACING / 2.
  constexpr double SPACING = 1.0033548378;

  // Duplex PEPTIDEK (light detected, heavy missing at 1:2) over 8 spectra; the heavy peaks reserved with `owner`
  // when `reserve` is set.
  struct Fixture
  {
    // Holds one multiplet: the light handle (map index 0, unique id 10, intensity 3e6) and a heavy
    // handle (map index 1, unique id 0, intensity 0) that has no matching entry in `features`.
    ConsensusMap map;
    // Only the light feature, with one hull per isotope spanning the whole run.
    FeatureMap features;
    // `spectra` always gets 8 MS1 spectra; `blacklist` gets one spectrum per survey spectrum, at
    // the same RT, only when `reserve` is set, and it holds only heavy peaks.
    MSExperiment spectra, blacklist;
  };

  // `mzs[0]` is the light m/z and `mzs[1]` the heavy one. `heavy_signal` decides whether heavy
  // peaks exist at all, and `reserve` copies them into the blacklist with `owner`, so the absent
  // and reserved cases differ only in these flags.
  Fixture build(const std::vector<double>& mzs, bool heavy_signal, bool reserve, std::uint64_t owner)
  {
    Fixture f;
    for (int s = 0; s < 8; ++s)
    {
      MSSpectrum spectrum;
      spectrum.setRT(1.0 + s);
      spectrum.setMSLevel(1);
      MSSpectrum reserved;
      reserved.setRT(1.0 + s);
      reserved.setMSLevel(1);
      // Gaussian elution over the spectrum index, centred between spectra 3 and 4 with width 2: s
      // = 3 or 4 gives about 0.97, and s = 0 or 7 gives about 0.22.
      const double scale = std::exp(-0.5 * std::pow((s - 3.5) / 2.0, 2));
      std::vector<std::uint64_t> owners;
      for (std::size_t c = 0; c < 2; ++c)
      {
        // Without heavy signal, nothing at all is placed at the heavy positions, which is the
        // absent case.
        if (c == 1 && !heavy_signal) continue;
        for (int g = 0; g < 3; ++g)
        {
          // Intensity (c + 1) * 1e6 * scale / (g + 1) makes every heavy peak exactly twice its
          // light counterpart. The tests therefore expect heavy / 3e6 to be about 2, with 3e6
          // being the light handle's intensity. For example, light isotope 1 at s = 3 is 1e6 *
          // 0.97 / 2, or about 485000.
          const Peak1D peak(mzs[c] + g * SPACING / 2, static_cast<float>((c + 1) * 1e6 * scale / (g + 1)));
          spectrum.push_back(peak);
          // Only heavy peaks are reserved. `owners` grows in step with `reserved`, so each
          // reserved peak gets exactly one owner entry.
          if (c == 1 && reserve)
          {
            reserved.push_back(peak);
            owners.push_back(owner);
          }
        }
      }
      // Keeps the peaks in m/z order whatever the relative order of the two channels' m/z.
      spectrum.sortByPosition();
      f.spectra.addSpectrum(spectrum);
      if (reserve)
      {
        // Hands over the per-peak owner list gathered above, in the same order as the peaks of
        // `reserved`.
        GroupArbiterAlgorithm::setBlacklistOwners(reserved, owners);
        f.blacklist.addSpectrum(reserved);
      }
    }
    Feature light;
    light.setUniqueId(10);
    light.setMZ(mzs[0]);
    light.setCharge(2);
    for (int g = 0; g < 3; ++g)
    {
      ConvexHull2D hull;
      // RT 1 and 8 are the first and last spectrum RTs (1 + 0 and 1 + 7), so each hull covers
      // every spectrum.
      hull.setHullPoints({{1.0, mzs[0] + g * SPACING / 2}, {8.0, mzs[0] + g * SPACING / 2}});
      light.getConvexHulls().push_back(hull);
    }
    f.features.push_back(light);
    ConsensusFeature multiplet;
    multiplet.setRT(4.5);
    multiplet.setCharge(2);
    multiplet.insert(FeatureHandle(0, 10, 4.5, mzs[0], 3e6, 2));
    // The heavy handle's intensity is 0 and its unique id is 0, with no feature behind it; all
    // four requantification cases read their result back from this handle.
    multiplet.insert(FeatureHandle(1, 0, 4.5, mzs[1], 0.0, 2));
    PeptideIdentification id;
    id.setRT(4.5);
    id.insertHit(PeptideHit(0.01, 1, 2, AASequence::fromString("PEPTIDEK")));
    multiplet.getPeptideIdentifications().push_back(id);
    f.map.push_back(multiplet);
    return f;
  }

  // Returns the intensity of the first multiplet's map-index-1 handle, or -1 when there is none.
  // This keeps a vanished handle apart from 0 (absent) and NaN (not quantifiable).
  double heavyOf(const ConsensusMap& map)
  {
    for (const auto& handle : map[0].getFeatures())
    {
      if (handle.getMapIndex() == 1) return handle.getIntensity();
    }
    return -1.0;
  }
} // namespace

TEST(HeavyLightQuantRequantification, MissingChannels)
{
  {
    // The setup and the resolver below must carry the same duplex labels, because the expected
    // channel m/z values come from the resolver.
    ZelvorTest::LabeledSetup s("[][Lys8,Arg10]");
    GroupArbiterAlgorithm resolver;
    Param p = resolver.getDefaults();
    p.setValue("algorithm:labels", "[][Lys8,Arg10]");
    resolver.setParameters(p);
    int own = -1;
    // The returned values serve as `mzs` for `build`: index 0 is the light channel and index 1 the
    // heavy channel. `own` is passed by reference.
    const auto mzs = resolver.expectedChannelMZs(AASequence::fromString("PEPTIDEK"), 2, own);
    std::ostringstream log;
    // The Info log is captured so the unowned case can check its message; the sink is removed at
    // the end of the block.
    Logger::addSink(Logger::Channel::Info, &log);

    // Seen: the heavy channel gets about twice the reference; the identification notes channel 1.
    Fixture seen = build(mzs, true, false, 0);
    MissingChannelRequantifier(s.settings, s.channels).requantify(seen.map, seen.features, seen.spectra, seen.blacklist, false, resolver);
    EXPECT_NEAR(heavyOf(seen.map) / 3e6, 2.0, 0.01);
    EXPECT_EQ(seen.map[0].getPeptideIdentifications()[0].getMetaValue("MS1Label:requantified_channel_ids").toIntVector(), (std::vector<int>{1}));

    // No peak at the expected position: absent.
    Fixture absent = build(mzs, false, false, 0);
    MissingChannelRequantifier(s.settings, s.channels).requantify(absent.map, absent.features, absent.spectra, absent.blacklist, false, resolver);
    // Exactly 0 with no channel note, unlike the NaN that reserved peaks produce.
    EXPECT_EQ(heavyOf(absent.map), 0.0);
    EXPECT_FALSE(absent.map[0].getPeptideIdentifications()[0].metaValueExists("MS1Label:requantified_channel_ids"));

    // Peaks reserved for another feature: not quantifiable; reserved for no feature with owners recorded: used.
    Fixture reserved = build(mzs, true, true, 77);
    // The fifth argument is true here: owners recorded in the blacklist are consulted, and peaks
    // owned by 77 block the heavy channel.
    MissingChannelRequantifier(s.settings, s.channels).requantify(reserved.map, reserved.features, reserved.spectra, reserved.blacklist, true, resolver);
    EXPECT_TRUE(std::isnan(heavyOf(reserved.map)));
    Fixture unowned = build(mzs, true, true, 0);
    // Clears earlier output so the search below sees only this run's log.
    log.str("");
    MissingChannelRequantifier(s.settings, s.channels).requantify(unowned.map, unowned.features, unowned.spectra, unowned.blacklist, true, resolver);
    EXPECT_NEAR(heavyOf(unowned.map) / 3e6, 2.0, 0.01);
    EXPECT_NE(log.str().find("The re-quantification used "), std::string::npos) << log.str();
    // Without owners every reserved peak is forbidden.
    Fixture no_owners = build(mzs, true, true, 0);
    // Same blacklist as the unowned case (owner 0), but with the fifth argument false, so the
    // reserved peaks block the channel.
    MissingChannelRequantifier(s.settings, s.channels).requantify(no_owners.map, no_owners.features, no_owners.spectra, no_owners.blacklist, false, resolver);
    EXPECT_TRUE(std::isnan(heavyOf(no_owners.map)));

    // A complete multiplet is left untouched.
    Fixture complete = build(mzs, true, false, 0);
    // Copy of the handles; the light handle is reused and the heavy one replaced by a detected
    // handle (unique id 11, intensity 5e6).
    ConsensusFeature::HandleSetType handles = complete.map[0].getFeatures();
    complete.map[0].setFeatures({*handles.begin(), FeatureHandle(1, 11, 4.5, mzs[1], 5e6, 2)});
    // Copy of the light feature under id 11, so the new heavy handle has a feature behind it.
    Feature heavy = complete.features[0];
    heavy.setUniqueId(11);
    complete.features.push_back(heavy);
    MissingChannelRequantifier(s.settings, s.channels).requantify(complete.map, complete.features, complete.spectra, complete.blacklist, false, resolver);
    // Stays 5e6 although the spectra would yield about 6e6, showing that no requantification took
    // place.
    EXPECT_EQ(heavyOf(complete.map), 5e6);
    EXPECT_FALSE(complete.map[0].getPeptideIdentifications()[0].metaValueExists("MS1Label:requantified_channel_ids"));
    Logger::removeSink(Logger::Channel::Info, &log);
  }
}

TEST(HeavyLightQuantRequantification, LinkedMapNotes)
{
  {
    ZelvorTest::LabeledSetup s("[][Lys8,Arg10]");
    ConsensusMap linked;
    // Column 0 is run_b and column 1 is run_a. The notes use bare file names and are sorted by
    // name, not by map index.
    linked.getColumnHeaders()[0].filename = "/data/run_b.mzML";
    linked.getColumnHeaders()[1].filename = "/data/run_a.mzML";
    ConsensusFeature feature;
    // Appends one identification to `feature` (captured by reference). An absent map index, an
    // empty channel list or an empty method leaves that meta value unset.
    const auto add = [&feature](std::optional<int> map_index, std::vector<int> channels, const std::string& method) {
      PeptideIdentification id;
      if (map_index) id.setMetaValue("map_index", *map_index);
      if (!channels.empty()) id.setMetaValue("MS1Label:requantified_channel_ids", channels);
      if (!method.empty()) id.setMetaValue("quantification_method", method);
      feature.getPeptideIdentifications().push_back(id);
    };
    add(0, {1}, "");
    add(1, {0, 1}, "");
    add(1, {1}, "");    // same run and channel again
    add(std::nullopt, {0}, ""); // no column: dropped
    linked.push_back(feature);
    PeptideIdentification unassigned;
    unassigned.setMetaValue("MS1Label:requantified_channel_ids", std::vector<int>{0});
    linked.getUnassignedPeptideIdentifications().push_back(unassigned);
    // Worked result: (run_b, channel 1), (run_a, channels 0 and 1) and the duplicate (run_a, 1)
    // become the runs run_a, run_a, run_b with labels 1, 2, 2. Each label is the channel plus 1,
    // and the duplicate appears once.
    MissingChannelRequantifier::annotateRequantified(linked);
    EXPECT_EQ(linked[0].getMetaValue("MS1Label:requantified_runs").toStringVector(), (std::vector<std::string>{"run_a.mzML", "run_a.mzML", "run_b.mzML"}));
    EXPECT_EQ(linked[0].getMetaValue("MS1Label:requantified_labels").toIntVector(), (std::vector<int>{1, 2, 2}));
    // Once summarised on the feature, the per-identification channel notes are removed, including
    // the unassigned one checked next.
    for (const auto& id : linked[0].getPeptideIdentifications()) EXPECT_FALSE(id.metaValueExists("MS1Label:requantified_channel_ids"));
    EXPECT_FALSE(linked.getUnassignedPeptideIdentifications()[0].metaValueExists("MS1Label:requantified_channel_ids"));

    // Targeted runs: all identifications targeted lists every run of the handles; a mixed feature only its targeted ones.
    ConsensusMap targeted;
    // Shares the column headers, so run names resolve the same way as above.
    targeted.setColumnHeaders(linked.getColumnHeaders());
    feature = ConsensusFeature();
    // Both features carry handles from map 0 (run_b) and map 1 (run_a).
    feature.insert(FeatureHandle(0, 0, 1, 500, 1, 2));
    feature.insert(FeatureHandle(1, 0, 1, 500, 1, 2));
    // The only identification is targeted, so the expected note lists both runs of the handles,
    // not just map 0.
    add(0, {}, "targeted");
    targeted.push_back(feature);
    // Drops the identifications but keeps the two handles for the second, mixed feature.
    feature.getPeptideIdentifications().clear();
    add(1, {}, "targeted");
    // This untargeted identification on map 0 leaves run_b out, so only run_a from the targeted
    // one is listed.
    add(0, {}, "");
    targeted.push_back(feature);
    TargetedQuantifier::annotateTargeted(targeted);
    EXPECT_EQ(targeted[0].getMetaValue("MS1Label:targeted_runs").toStringVector(), (std::vector<std::string>{"run_a.mzML", "run_b.mzML"}));
    EXPECT_EQ(targeted[1].getMetaValue("MS1Label:targeted_runs").toStringVector(), (std::vector<std::string>{"run_a.mzML"}));
  }
}

// The precursor-ion transitions of a GRZ file and their MS2 precursor evidence.
#include <zelvor/format/grz/GRZFile.h>

#include <zelvor/base/LogStream.h>
#include <zelvor/chemistry/Constants.h>
#include <zelvor/format/sqlite/SqliteDatabase.h>

#include <cmath>
#include <map>

namespace Zelvor
{
  namespace
  {
    // The monoisotopic peak and the next two 13C isotope peaks are checked.
    constexpr int ISOTOPES = 3;

    // Checks whether a transition measures its own precursor: its product m/z must lie within
    // PRECURSOR_ION_MZ_TOLERANCE of one of the precursor's isotope peaks, each spaced by
    // C13C12_MASSDIFF_U divided by the charge. A product charge of 0 counts as unknown and matches
    // any charge. A precursor charge below 1 never matches, because the charge is used as a
    // divisor. Example: a precursor at 500.0 with charge 2 is tested at 500.0, at 500.0 + diff/2
    // and at 500.0 + diff.
    bool isPrecursorIon(double product_mz, int product_charge, double precursor_mz, int precursor_charge)
    {
      if (precursor_charge < 1 || (product_charge != 0 && product_charge != precursor_charge)) return false;
      for (int isotope = 0; isotope < ISOTOPES; ++isotope)
      {
        const double mz = precursor_mz + isotope * Constants::C13C12_MASSDIFF_U / precursor_charge;
        if (std::abs(product_mz - mz) <= GRZFile::PRECURSOR_ION_MZ_TOLERANCE) return true;
      }
      return false;
    }
  } // namespace

  // Returns the IDs of the precursor-ion transitions, or an empty set when there is no
  // TRANSITION_PRECURSOR_MAPPING table. A transition mapped to several precursors is added if any
  // of them matches.
  std::unordered_set<std::int64_t> GRZFile::precursorIonTransitions_()
  {
    std::unordered_set<std::int64_t> ions;
    if (!db_->tableExists("TRANSITION_PRECURSOR_MAPPING")) return ions;
    auto stmt = db_->prepare("SELECT t.ID, t.PRODUCT_MZ, t.CHARGE, p.PRECURSOR_MZ, p.CHARGE FROM TRANSITION t JOIN "
                             "TRANSITION_PRECURSOR_MAPPING m ON m.TRANSITION_ID = t.ID JOIN PRECURSOR p ON p.ID = "
                             "m.PRECURSOR_ID WHERE t.PRODUCT_MZ IS NOT NULL AND p.PRECURSOR_MZ IS NOT NULL");
    while (stmt.step())
    {
      // A null charge reads as 0. For the product this means unknown; for the precursor it makes
      // the transition fail the match.
      const int product_charge = stmt.isNull(2) ? 0 : stmt.getInt(2);
      const int precursor_charge = stmt.isNull(4) ? 0 : stmt.getInt(4);
      if (isPrecursorIon(stmt.getDouble(1), product_charge, stmt.getDouble(3), precursor_charge))
        ions.insert(stmt.getInt64(0));
    }
    return ions;
  }

  // Flags runs whose likely peak groups seldom carry confident precursor-ion evidence. Likely peak
  // groups are rank-1 targets with a PEP of at most LIKELY_PEAK_GROUP_PEP that also have a mean in
  // `mean_pep`. A run is flagged when it has no likely peak groups, or when confident <
  // MIN_PRECURSOR_ION_SHARE × likely. If the share were 0.5, a run with 3 confident out of 10
  // likely would be flagged.
  std::unordered_set<std::int64_t> GRZFile::runsWithoutPrecursorIons_(const std::unordered_map<std::int64_t, double>& mean_pep)
  {
    struct Share
    {
      std::size_t likely = 0, confident = 0;
    };
    const std::map<std::int64_t, std::string> names = readRunBasenames();
    std::map<std::int64_t, Share> shares;
    // Every named run gets an entry first, so a run with no likely peak groups at all is flagged
    // as well.
    for (const auto& entry : names) shares[entry.first];
    auto stmt = db_->prepare("SELECT f.RUN_ID, s.FEATURE_ID FROM SCORE_MS2 s JOIN FEATURE f ON f.ID = s.FEATURE_ID JOIN "
                             "PRECURSOR p ON p.ID = f.PRECURSOR_ID WHERE s.RANK = 1 AND p.DECOY = 0 AND s.PEP <= ?1");
    stmt.bind(1, LIKELY_PEAK_GROUP_PEP);
    while (stmt.step())
    {
      Share& share = shares[stmt.getInt64(0)];
      const auto pep = mean_pep.find(stmt.getInt64(1));
      // Peak groups without scored precursor-ion transitions are left out of both counts.
      if (pep == mean_pep.end()) continue;
      ++share.likely;
      if (pep->second <= CONFIDENT_PRECURSOR_ION_PEP) ++share.confident;
    }
    std::unordered_set<std::int64_t> without;
    for (const auto& [run, share] : shares)
    {
      if (share.likely > 0 && static_cast<double>(share.confident) >= MIN_PRECURSOR_ION_SHARE * share.likely) continue;
      without.insert(run);
      const auto name = names.find(run);
      // The warning falls back to the numeric run ID when the run has no basename.
      getThreadLocalLogWarn() << "Run '" << (name == names.end() ? std::to_string(run) : name->second)
                              << "' shows no precursor ion in its MS2 spectra (confident precursor-ion evidence in "
                              << share.confident << " of its " << share.likely << " likely peak groups with "
                              << "precursor-ion transitions): its peak groups get no MS2 precursor evidence in "
                              << "peptidoform inference." << std::endl;
    }
    return without;
  }

  // Returns, for each feature, the mean transition-level PEP over its precursor-ion transitions.
  // It is empty without SCORE_TRANSITION or without any precursor-ion transitions. Features of the
  // runs flagged by runsWithoutPrecursorIons_ are removed afterwards, so those runs get no MS2
  // precursor evidence.
  std::unordered_map<std::int64_t, double> GRZFile::ms2PrecursorPeps_()
  {
    std::unordered_map<std::int64_t, double> mean_pep;
    if (!db_->tableExists("SCORE_TRANSITION")) return mean_pep;
    const std::unordered_set<std::int64_t> ions = precursorIonTransitions_();
    if (ions.empty()) return mean_pep;
    std::unordered_map<std::int64_t, std::pair<double, int>> sums;
    std::unordered_map<std::int64_t, std::int64_t> run_of;
    auto stmt = db_->prepare("SELECT s.FEATURE_ID, s.TRANSITION_ID, s.PEP, f.RUN_ID FROM SCORE_TRANSITION s JOIN "
                             "FEATURE f ON f.ID = s.FEATURE_ID");
    while (stmt.step())
    {
      // Null PEPs and transitions that are not precursor ions are skipped, so each mean covers
      // only scored precursor-ion transitions.
      if (stmt.isNull(2) || !ions.count(stmt.getInt64(1))) continue;
      auto& [sum, count] = sums[stmt.getInt64(0)];
      sum += stmt.getDouble(2);
      ++count;
      run_of[stmt.getInt64(0)] = stmt.getInt64(3);
    }
    // Each entry has a count of at least 1, so the division is defined. Example: PEPs 0.1 and 0.3
    // give a mean of 0.2.
    for (const auto& [feature, sum] : sums) mean_pep[feature] = sum.first / sum.second;
    const std::unordered_set<std::int64_t> without = runsWithoutPrecursorIons_(mean_pep);
    for (auto it = mean_pep.begin(); it != mean_pep.end();)
    {
      // Every key in mean_pep came from `sums`, which was filled together with run_of, so the
      // lookup finds a run.
      if (without.count(run_of[it->first])) it = mean_pep.erase(it);
      else ++it;
    }
    return mean_pep;
  }
} // namespace Zelvor

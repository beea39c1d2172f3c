// The precursor-ion transitions of a GRZ file and their MS2 precursor evidence.
#include <zelvor/format/grz/GRZFile.h>

#include <zelvor/base/LogStream.h>
#include <zelvor/chemistry/Constants.h>
#include <zelvor/format/sqlite/SqliteDatabase.h>

#include <cmath>

namespace Zelvor
{
  namespace
  {
    constexpr int ISOTOPES = 3;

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

  std::unordered_set<std::int64_t> GRZFile::precursorIonTransitions_()
  {
    std::unordered_set<std::int64_t> ions;
    if (!db_->tableExists("TRANSITION_PRECURSOR_MAPPING")) return ions;
    auto stmt = db_->prepare("SELECT t.ID, t.PRODUCT_MZ, t.CHARGE, p.PRECURSOR_MZ, p.CHARGE FROM TRANSITION t JOIN "
                             "TRANSITION_PRECURSOR_MAPPING m ON m.TRANSITION_ID = t.ID JOIN PRECURSOR p ON p.ID = "
                             "m.PRECURSOR_ID WHERE t.PRODUCT_MZ IS NOT NULL AND p.PRECURSOR_MZ IS NOT NULL");
    while (stmt.step())
    {
      const int product_charge = stmt.isNull(2) ? 0 : stmt.getInt(2);
      const int precursor_charge = stmt.isNull(4) ? 0 : stmt.getInt(4);
      if (isPrecursorIon(stmt.getDouble(1), product_charge, stmt.getDouble(3), precursor_charge))
        ions.insert(stmt.getInt64(0));
    }
    return ions;
  }

  std::unordered_set<std::int64_t> GRZFile::runsWithoutPrecursorIonSignal_(const std::unordered_set<std::int64_t>& ions)
  {
    std::unordered_map<std::int64_t, bool> seen; // run -> some target precursor ion with signal
    if (!db_->tableExists("FEATURE_TRANSITION")) return {};
    auto stmt = db_->prepare("SELECT f.RUN_ID, ft.TRANSITION_ID, ft.AREA_INTENSITY FROM FEATURE_TRANSITION ft JOIN "
                             "FEATURE f ON f.ID = ft.FEATURE_ID JOIN PRECURSOR p ON p.ID = f.PRECURSOR_ID WHERE "
                             "p.DECOY = 0");
    while (stmt.step())
    {
      if (!ions.count(stmt.getInt64(1))) continue;
      bool& any = seen[stmt.getInt64(0)];
      any = any || (!stmt.isNull(2) && stmt.getDouble(2) > 0.0);
    }
    std::unordered_set<std::int64_t> silent;
    for (const auto& [run, any] : seen)
    {
      if (any) continue;
      silent.insert(run);
      getThreadLocalLogWarn() << "Run " << run << " shows no precursor ion in its MS2 spectra: its peak groups have "
                              << "no MS2 precursor evidence for peptidoform inference." << std::endl;
    }
    return silent;
  }

  std::unordered_map<std::int64_t, double> GRZFile::ms2PrecursorPeps_()
  {
    std::unordered_map<std::int64_t, double> mean_pep;
    if (!db_->tableExists("SCORE_TRANSITION")) return mean_pep;
    const std::unordered_set<std::int64_t> ions = precursorIonTransitions_();
    if (ions.empty()) return mean_pep;
    const std::unordered_set<std::int64_t> silent = runsWithoutPrecursorIonSignal_(ions);
    std::unordered_map<std::int64_t, std::pair<double, int>> sums;
    auto stmt = db_->prepare("SELECT s.FEATURE_ID, s.TRANSITION_ID, s.PEP, f.RUN_ID FROM SCORE_TRANSITION s JOIN "
                             "FEATURE f ON f.ID = s.FEATURE_ID");
    while (stmt.step())
    {
      if (stmt.isNull(2) || !ions.count(stmt.getInt64(1)) || silent.count(stmt.getInt64(3))) continue;
      auto& [sum, count] = sums[stmt.getInt64(0)];
      sum += stmt.getDouble(2);
      ++count;
    }
    for (const auto& [feature, sum] : sums) mean_pep[feature] = sum.first / sum.second;
    return mean_pep;
  }
} // namespace Zelvor

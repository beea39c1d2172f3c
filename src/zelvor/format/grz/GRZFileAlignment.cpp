// The across-run alignment table of a GRZ file (layout in GlimraGRZWriter.h).
#include <zelvor/format/grz/GRZFile.h>

#include <zelvor/format/sqlite/SqliteBatchedInsert.h>
#include <zelvor/format/sqlite/SqliteDatabase.h>
#include <zelvor/format/sqlite/SqliteTransaction.h>

namespace Zelvor
{
  std::vector<AlignmentPeakGroup> GRZFile::readAlignmentPeakGroups()
  {
    std::vector<AlignmentPeakGroup> peak_groups;
    // The alignment only makes sense across runs, so a file without SCORE_MS2 or with fewer than
    // two RUN rows yields an empty list.
    if (!db_->tableExists("SCORE_MS2") || db_->prepare("SELECT COUNT(*) FROM RUN").singleInt64() < 2) return peak_groups;
    auto stmt = db_->prepare("SELECT f.ID, f.RUN_ID, f.PRECURSOR_ID, f.NORM_RT, s.RANK, s.QVALUE, s.PEP, p.DECOY FROM "
                             "SCORE_MS2 s JOIN FEATURE f ON f.ID = s.FEATURE_ID JOIN PRECURSOR p ON p.ID = "
                             "f.PRECURSOR_ID WHERE f.NORM_RT IS NOT NULL ORDER BY f.ID");
    // One peak group per row, in ascending feature ID order. NORM_RT becomes library_rt. A null
    // rank reads as 0, null q-value and PEP as the worst value 1.0, and a null DECOY as a target.
    while (stmt.step())
    {
      AlignmentPeakGroup peak_group;
      peak_group.feature_id = stmt.getInt64(0);
      peak_group.run_id = stmt.getInt64(1);
      peak_group.precursor_id = stmt.getInt64(2);
      peak_group.library_rt = stmt.getDouble(3);
      peak_group.rank = stmt.isNull(4) ? 0 : stmt.getInt(4);
      peak_group.qvalue = stmt.isNull(5) ? 1.0 : stmt.getDouble(5);
      peak_group.pep = stmt.isNull(6) ? 1.0 : stmt.getDouble(6);
      peak_group.decoy = !stmt.isNull(7) && stmt.getInt(7) != 0;
      peak_groups.push_back(peak_group);
    }
    return peak_groups;
  }

  // Replaces FEATURE_MS2_ALIGNMENT_CANDIDATE with `rows`, one row per aligned peak group.
  void GRZFile::writeAcrossRunAlignment(const std::vector<AlignedPeakGroup>& rows)
  {
    // With nothing aligned, the table is dropped rather than left holding candidates of an earlier
    // alignment.
    if (rows.empty())
    {
      db_->execute("DROP TABLE IF EXISTS FEATURE_MS2_ALIGNMENT_CANDIDATE");
      return;
    }
    // The drop, re-create, inserts and index all run inside this transaction, which commit()
    // closes at the end.
    SqliteTransaction transaction(*db_);
    db_->execute("DROP TABLE IF EXISTS FEATURE_MS2_ALIGNMENT_CANDIDATE;"
                 "CREATE TABLE FEATURE_MS2_ALIGNMENT_CANDIDATE(FEATURE_ID INT, REFERENCE_FEATURE_ID INT, "
                 "PRECURSOR_ID INT, RUN_ID INT, DELTA_RT REAL, MAPPING_CONFIDENCE REAL, ALIGNMENT_PEP REAL);");
    SqliteBatchedInsert insert(*db_, "FEATURE_MS2_ALIGNMENT_CANDIDATE",
                               {"FEATURE_ID", "REFERENCE_FEATURE_ID", "PRECURSOR_ID", "RUN_ID", "DELTA_RT",
                                "MAPPING_CONFIDENCE", "ALIGNMENT_PEP"});
    for (const auto& row : rows)
    {
      insert.add(row.feature_id);
      insert.add(row.reference_feature_id);
      insert.add(row.precursor_id);
      insert.add(row.run_id);
      insert.add(row.delta_rt);
      insert.add(row.mapping_confidence);
      insert.add(row.alignment_pep);
      insert.endRow();
    }
    // The FEATURE_ID index is built once, after every row is in, rather than kept up to date row
    // by row during the bulk insert.
    insert.finish();
    db_->execute("CREATE INDEX FEATURE_MS2_ALIGNMENT_CANDIDATE_INDEX ON FEATURE_MS2_ALIGNMENT_CANDIDATE(FEATURE_ID);");
    transaction.commit();
  }
} // namespace Zelvor

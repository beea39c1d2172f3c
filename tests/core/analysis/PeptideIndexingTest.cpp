/*
 * Checks that PeptideIndexing maps peptide hits onto protein sequences and stores the result on
 * each hit and in the protein run. idsOf builds the identifications, all with the run identifier
 * "run", and the shared three-entry database holds two targets and one decoy. The first test reads
 * evidences, target/decoy labels and protein entries. The second test reads the result codes of
 * failing inputs. The third compares the mapping with the protein accessions a search engine
 * reported in a real mzIdentML search.
 */
#include <TestSupport.h>

#include <zelvor/analysis/id/PeptideIndexing.h>
#include <zelvor/base/Param.h>
#include <zelvor/base/StringUtils.h>
#include <zelvor/format/mzidentml/MzIdentMLFile.h>

#include <set>

using namespace Zelvor;

namespace
{
  // Builds one identification per sequence, each holding a single hit; the identifier "run" ties
  // them to the ProteinIdentification the tests name "run".
  PeptideIdentificationList idsOf(const std::vector<std::string>& sequences)
  {
    PeptideIdentificationList ids;
    for (const auto& s : sequences)
    {
      PeptideIdentification id;
      id.setIdentifier("run");
      id.insertHit(PeptideHit(1.0, 1, 2, AASequence::fromString(s)));
      ids.push_back(id);
    }
    return ids;
  }

  // DECOY_P1 is P1 reversed, and its "DECOY_" prefix is what the indexer is expected to detect as
  // the decoy string.
  const std::vector<FASTAEntry> database = {
    {"P1", "first protein", "MADEFGKLLSAMPLERAAAK"},
    {"P2", "second protein", "GGGKADEFGKIISAMPLER"},
    {"DECOY_P1", "decoy", "KAAARELPMASLLKGFEDAM"},
  };
} // namespace

TEST(PeptideIndexing, WritesEvidencesTargetDecoyAndProteins)
{
  std::vector<ProteinIdentification> runs(1);
  runs[0].setIdentifier("run");
  // ADEFGK in P1 (after the initiator methionine) and P2; LLSAMPLER only in P1, IISAMPLER only in P2 (I/L distinct).
  auto ids = idsOf({"ADEFGK", "LLSAMPLER", "IISAMPLER", "NOTTHERE"});
  PeptideIndexing indexing;
  Param p = indexing.getParameters();
  p.setValue("unmatched_action", "warn");
  p.setValue("write_protein_sequence", "true");
  indexing.setParameters(p);
  // "warn" lets the unmatched NOTTHERE through, so the run still returns EXECUTION_OK.
  EXPECT_EQ(indexing.run(database, runs, ids), PeptideIndexing::EXECUTION_OK);
  EXPECT_EQ(indexing.getDecoyString(), "DECOY_");
  EXPECT_TRUE(indexing.isPrefix());

  const auto& first = ids[0].getHits()[0];
  ASSERT_EQ(first.getPeptideEvidences().size(), 2u);
  // Positions are zero-based and inclusive: in P1 the M sits at 0, so ADEFGK spans 1..6, with M
  // before it and L after it.
  EXPECT_EQ(first.getPeptideEvidences()[0], PeptideEvidence("P1", 1, 6, 'M', 'L'));
  EXPECT_EQ(first.getPeptideEvidences()[1], PeptideEvidence("P2", 4, 9, 'K', 'I'));
  // Two proteins match, so the hit is "non-unique"; both of them are targets, hence "target"
  // below.
  EXPECT_EQ(std::string(first.getMetaValue("protein_references")), "non-unique");
  EXPECT_EQ(std::string(first.getMetaValue("target_decoy")), "target");
  EXPECT_EQ(ids[1].getHits()[0].extractProteinAccessionsSet(), std::set<std::string>{"P1"});
  EXPECT_EQ(ids[2].getHits()[0].extractProteinAccessionsSet(), std::set<std::string>{"P2"});
  EXPECT_EQ(std::string(ids[3].getHits()[0].getMetaValue("protein_references")), "unmatched");
  // Only proteins with a matched peptide are entered, so the run holds P1 and P2 but not the
  // decoy; write_protein_sequence stores P2's full sequence on its entry.
  ASSERT_EQ(runs[0].getHits().size(), 2u);
  EXPECT_EQ(runs[0].getHits()[1].getSequence(), "GGGKADEFGKIISAMPLER");

  // With I = L, LLSAMPLER also matches P2.
  auto il = idsOf({"LLSAMPLER"});
  // p still carries "warn" and write_protein_sequence from above; only I/L equivalence is added.
  p.setValue("IL_equivalent", "true");
  indexing.setParameters(p);
  EXPECT_EQ(indexing.run(database, runs, il), PeptideIndexing::EXECUTION_OK);
  EXPECT_EQ(il[0].getHits()[0].extractProteinAccessionsSet(), (std::set<std::string>{"P1", "P2"}));
}

TEST(PeptideIndexing, ResultCodes)
{
  std::vector<ProteinIdentification> runs(1);
  auto ids = idsOf({"NOTTHERE"});
  PeptideIndexing indexing;
  // The empty database is reported before the peptides are looked at.
  EXPECT_EQ(indexing.run({}, runs, ids), PeptideIndexing::DATABASE_EMPTY);
  PeptideIdentificationList none;
  EXPECT_EQ(indexing.run(database, runs, none), PeptideIndexing::PEPTIDE_IDS_EMPTY);
  // With the default unmatched_action the unmatched peptide turns the run into UNEXPECTED_RESULT.
  EXPECT_EQ(indexing.run(database, runs, ids), PeptideIndexing::UNEXPECTED_RESULT); // unmatched_action "error"
  const std::vector<FASTAEntry> no_decoys = {database[0]};
  auto matched = idsOf({"ADEFGK"});
  // A database with no DECOY_ entry gives DECOYSTRING_EMPTY by default, even when every peptide
  // matches; "silent" below accepts it.
  EXPECT_EQ(indexing.run(no_decoys, runs, matched), PeptideIndexing::DECOYSTRING_EMPTY);
  Param p = indexing.getParameters();
  p.setValue("missing_decoy_action", "silent");
  indexing.setParameters(p);
  EXPECT_EQ(indexing.run(no_decoys, runs, matched), PeptideIndexing::EXECUTION_OK);
}

// The search engine's own protein mapping of a real search agrees with ours.
TEST(PeptideIndexing, AgreesWithTheSearchEngineOnARealSearch)
{
  ZELVOR_REQUIRE_SHARED_DATA(mzid, "dda_yeast/SmallCalibratible_Yeast.mzID");
  ZELVOR_REQUIRE_SHARED_DATA(fasta, "dda_yeast/smalldb.fasta");
  std::vector<ProteinIdentification> runs;
  PeptideIdentificationList ids;
  MzIdentMLFile().load(mzid.string(), runs, ids);
  // The engine's decoys are generated on the fly and are not in the database: only targets are compared.
  std::vector<std::set<std::string>> expected;
  std::vector<bool> decoy;
  // The engine's accessions and decoy flags are saved in hit order before indexing overwrites
  // them, and i walks the same order later to pair them.
  for (const auto& id : ids)
    for (const auto& hit : id.getHits())
    {
      expected.push_back(hit.extractProteinAccessionsSet());
      decoy.push_back(hit.isDecoy());
    }

  std::vector<FASTAEntry> proteins;
  FASTAFile::load(fasta.string(), proteins);
  std::set<std::string> in_database;
  for (const auto& protein : proteins)
  {
    // Identifiers of the form "db|accession|name" are reduced to their middle part, so they match
    // the engine's accessions.
    const auto parts = StringUtils::split(protein.identifier, '|');
    in_database.insert(parts.size() == 3 ? parts[1] : protein.identifier);
  }
  PeptideIndexing indexing;
  Param p = indexing.getParameters();
  p.setValue("missing_decoy_action", "silent");
  // With no enzyme specificity a match depends on the sequence position alone.
  p.setValue("enzyme:specificity", "none"); // compare positions only
  p.setValue("unmatched_action", "warn");
  indexing.setParameters(p);
  ASSERT_EQ(indexing.run(proteins, runs, ids), PeptideIndexing::EXECUTION_OK);
  std::size_t i = 0, agree = 0;
  for (const auto& id : ids)
    for (const auto& hit : id.getHits())
    {
      // The engine reports the UniProt accession of "sp|P46672|ARC1_YEAST".
      std::set<std::string> ours;
      for (const auto& identifier : hit.extractProteinAccessionsSet())
      {
        const auto parts = StringUtils::split(identifier, '|');
        ours.insert(parts.size() == 3 ? parts[1] : identifier);
      }
      // Decoy hits are skipped, but i is still advanced so that expected and decoy stay aligned
      // with the hits.
      if (decoy[i])
      {
        ++i;
        continue;
      }
      // Every database protein the engine reports must be among ours (it also reports entries it derived itself,
      // such as processed peptides, that the FASTA file does not hold).
      std::set<std::string> theirs;
      // Accessions missing from the FASTA file are dropped before the comparison.
      for (const auto& accession : expected[i])
        if (in_database.count(accession)) theirs.insert(accession);
      // std::includes needs sorted ranges, which std::set gives.
      if (std::includes(ours.begin(), ours.end(), theirs.begin(), theirs.end())) ++agree;
      else ADD_FAILURE() << hit.getSequence().toString();
      ++i;
    }
  // Every target hit must agree, and more than ten of them must, so the check cannot pass on an
  // almost empty search.
  EXPECT_EQ(agree, std::size_t(std::count(decoy.begin(), decoy.end(), false)));
  EXPECT_GT(agree, 10u);
}

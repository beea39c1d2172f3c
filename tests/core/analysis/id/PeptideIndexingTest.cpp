/*
 * Checks that peptide indexing finds every occurrence of each peptide hit in a protein database
 * and writes the results back. For each hit it writes evidences, a target/decoy label and how many
 * proteins it references, and it rebuilds the protein hits of each run. Small helpers build
 * one-hit identifications and format evidences as compact strings, so table-driven cases can
 * compare plain text. Parameters are set through a Param before run() is called with the database,
 * the protein runs and the peptide identifications. run() changes both lists in place and returns
 * an exit code. Streamed containers, chunk sizes and an opened file are checked against one serial
 * in-memory pass and against a brute-force search. A real yeast search checks the results against
 * those of the engine that produced it.
 */
#include <zelvor/analysis/id/FASTAContainer.h>
#include <zelvor/analysis/id/PeptideIndexing.h>
#include <zelvor/base/Exception.h>
#include <zelvor/base/Param.h>
#include <zelvor/base/StringUtils.h>
#include <zelvor/chemistry/ProteaseDigestion.h>
#include <zelvor/format/mzidentml/MzIdentMLFile.h>

#include <TestSupport.h>

#include <algorithm>
#include <random>
#include <set>
#include <sstream>
#include <tuple>

using namespace Zelvor;

namespace
{
  using Code = PeptideIndexing::ExitCodes;

  // Builds one identification per sequence, each holding exactly one hit. Each identification
  // carries the run identifier, which tells the indexer which protein run receives the proteins it
  // references. The default "run" matches oneRun().
  PeptideIdentificationList peptides(const std::vector<std::string>& sequences, const std::string& run = "run")
  {
    PeptideIdentificationList ids;
    for (const std::string& s : sequences)
    {
      PeptideIdentification id;
      id.setIdentifier(run);
      id.setHits({PeptideHit(1.0, 1, 2, AASequence::fromString(s))});
      ids.push_back(id);
    }
    return ids;
  }

  // Returns a single protein run with no hits, whose identifier matches the default of peptides()
  // and idsOf(), so all peptides land in it.
  std::vector<ProteinIdentification> oneRun()
  {
    ProteinIdentification run;
    run.setIdentifier("run");
    return {run};
  }

  // "accession:start-end:before:after" per evidence, in order.
  std::string evidences(const PeptideHit& hit)
  {
    // Formats each evidence as accession:start-end:before:after, where end is inclusive and '[' or
    // ']' marks a protein terminus. For example, MPEPTIDEK at the start of MPEPTIDEKAAAR gives
    // "P1:0-8:[:A". An empty result means the hit has no evidence.
    std::string out;
    for (const PeptideEvidence& e : hit.getPeptideEvidences())
    {
      out += (out.empty() ? "" : " ") + e.getProteinAccession() + ":" + std::to_string(e.getStart()) + "-" + std::to_string(e.getEnd()) +
             ":" + e.getAABefore() + ":" + e.getAAAfter();
    }
    return out;
  }

  std::string targetDecoy(const PeptideHit& hit)
  {
    // Returns "-" when no target_decoy meta value was written, which tells an unmatched hit apart
    // from a target.
    return hit.metaValueExists("target_decoy") ? hit.getMetaValue("target_decoy").toString() : "-";
  }

  // Silent missing-decoy handling and a warning for unmatched peptides let small databases without
  // decoys, or peptides without a match, still return EXECUTION_OK. The caller's settings are
  // applied afterwards, so a case can override either one.
  PeptideIndexing indexer(const std::map<std::string, ParamValue>& settings)
  {
    PeptideIndexing pi;
    Param p = pi.getParameters();
    p.setValue("missing_decoy_action", "silent");
    p.setValue("unmatched_action", "warn");
    for (const auto& [key, value] : settings)
    {
      p.setValue(key, value);
    }
    pi.setParameters(p);
    return pi;
  }
} // namespace

namespace
{
  // Same shape as peptides() but always uses the run "run" and adds the hit with insertHit. Only
  // the last tests use it.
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

  // P1 and P2 both contain ADEFGK. DECOY_P1 is P1 reversed, so its "DECOY_" prefix gives the
  // indexer a decoy affix to detect.
  const std::vector<FASTAEntry> database = {
    {"P1", "first protein", "MADEFGKLLSAMPLERAAAK"},
    {"P2", "second protein", "GGGKADEFGKIISAMPLER"},
    {"DECOY_P1", "decoy", "KAAARELPMASLLKGFEDAM"},
  };
} // namespace

// One peptide against a small database; the expected evidences ("" = unmatched) and target/decoy state.
TEST(PeptideIndexing, SmallCases)
{
  // One table row: a label for failure messages, its own database, one peptide, parameter
  // overrides, the expected evidence string, and the expected target_decoy label.
  struct Case
  {
    const char* what;
    std::vector<FASTAEntry> db;
    std::string peptide;
    std::map<std::string, ParamValue> settings;
    std::string expected;
    std::string target_decoy;
  };
  const std::vector<FASTAEntry> basic{{"P1", "", "MPEPTIDEKAAAR"}};
  // Worked example for "after initiator methionine": PEPTIDEK starts at index 1 of MPEPTIDEKAAAR.
  // M-P is no trypsin site, but the cleaved N-terminal methionine counts as one by default, so the
  // expected evidence is "P1:1-8:M:A". With allow_nterm_protein_cleavage off, the same peptide
  // gets no evidence.
  const std::vector<Case> cases{
    {"protein N-terminus", basic, "MPEPTIDEK", {}, "P1:0-8:[:A", "target"},
    {"after initiator methionine", basic, "PEPTIDEK", {}, "P1:1-8:M:A", "target"},
    {"protein C-terminus", basic, "AAAR", {}, "P1:9-12:K:]", "target"},
    {"no methionine clipping when switched off", basic, "PEPTIDEK", {{"allow_nterm_protein_cleavage", "false"}}, "", "-"},
    {"full rejects a non-site N-terminus", basic, "EPTIDEK", {}, "", "-"},
    {"semi accepts one site", basic, "EPTIDEK", {{"enzyme:specificity", "semi"}}, "P1:2-8:P:A", "target"},
    {"semi rejects no site", basic, "EPTIDE", {{"enzyme:specificity", "semi"}}, "", "-"},
    {"none accepts anything", basic, "EPTIDE", {{"enzyme:specificity", "none"}}, "P1:2-7:P:K", "target"},
    {"stop codon at the end", {{"P1", "", "MPEPTIDEKAAAR*"}}, "AAAR", {}, "P1:9-12:K:]", "target"},
    {"lower-case protein", {{"P1", "", "mpeptidekaaar"}}, "PEPTIDEK", {}, "P1:1-8:M:A", "target"},
    {"no match without I/L", {{"P1", "", "GGKLEAVIRGG"}}, "IEAVLR", {}, "", "-"},
    {"I/L equivalent", {{"P1", "", "GGKLEAVIRGG"}}, "IEAVLR", {{"IL_equivalent", "true"}}, "P1:3-8:K:G", "target"},
    {"repeat inside one protein", {{"P1", "", "KAAKAAKCR"}}, "AAK", {}, "P1:1-3:K:A P1:4-6:K:C", "target"},
    {"other enzyme", basic, "AAAR", {{"enzyme:name", "Lys-C"}}, "P1:9-12:K:]", "target"},
    {"other enzyme rejects", basic, "PEPTIDEK", {{"enzyme:name", "Arg-C"}}, "", "-"},
    {"decoy prefix detected", {{"P1", "", "MKAAAR"}, {"DECOY_P1", "", "MRAAAK"}, {"P2", "", "KCCCR"}}, "AAAK", {}, "DECOY_P1:2-5:R:]", "decoy"},
    {"decoy suffix detected", {{"P1", "", "MKAAAR"}, {"P1_rev", "", "MRAAAK"}, {"P2", "", "KCCCR"}}, "AAAK", {}, "P1_rev:2-5:R:]", "decoy"},
    {"target+decoy", {{"P1", "", "MKAAAR"}, {"DECOY_P1", "", "GRAAARK"}}, "AAAR", {}, "P1:2-5:K:] DECOY_P1:2-5:R:K", "target+decoy"},
    {"given decoy string", {{"P1", "", "MKAAAR"}, {"XP1", "", "MKAAAR"}}, "AAAR", {{"decoy_string", "XP"}},
     "P1:2-5:K:] XP1:2-5:K:]", "target+decoy"},
    // "KP" is no trypsin site, so the ambiguous cases use "KS".
    {"ambiguous residue needs aaa_max", {{"P1", "", "GGKSEPXIDEKGG"}}, "SEPTIDEK", {{"aaa_max", 0}}, "", "-"},
    {"X covers any residue", {{"P1", "", "GGKSEPXIDEKGG"}}, "SEPTIDEK", {{"aaa_max", 1}}, "P1:3-10:K:G", "target"},
    {"B covers D and N", {{"P1", "", "GGKSEPTIBEKGG"}}, "SEPTIDEK", {}, "P1:3-10:K:G", "target"},
    {"B does not cover Q", {{"P1", "", "GGKSEPTIBEKGG"}}, "SEPTIQEK", {}, "", "-"},
    {"J covers I and L", {{"P1", "", "GGKSEPTJDEKGG"}}, "SEPTLDEK", {}, "P1:3-10:K:G", "target"},
    {"Z covers E and Q", {{"P1", "", "GGKSZPTIDEKGG"}}, "SQPTIDEK", {}, "P1:3-10:K:G", "target"},
    {"too many ambiguous residues", {{"P1", "", "GGKSXPXXDEKGG"}}, "SEPTIDEK", {{"aaa_max", 2}}, "", "-"},
    {"as many as allowed", {{"P1", "", "GGKSXPXXDEKGG"}}, "SEPTIDEK", {{"aaa_max", 3}}, "P1:3-10:K:G", "target"},
    {"ambiguous match keeps the enzyme rule", {{"P1", "", "GGASEPXIDEKGG"}}, "SEPTIDEK", {}, "", "-"},
    {"ambiguous residues with I/L", {{"P1", "", "GGKSEPTIDXKGG"}}, "SEPTLDEK", {{"IL_equivalent", "true"}}, "P1:3-10:K:G", "target"},
    {"a mismatch", {{"P1", "", "GGKSEPTIQEKGG"}}, "SEPTIDEK", {{"mismatches_max", 1}}, "P1:3-10:K:G", "target"},
    {"mismatch and ambiguous residue", {{"P1", "", "GGKSEPXIQEKGG"}}, "SEPTIDEK", {{"mismatches_max", 1}, {"aaa_max", 1}},
     "P1:3-10:K:G", "target"},
    {"an ambiguous residue beyond aaa_max is a mismatch", {{"P1", "", "GGKSEPXIDEKGG"}}, "SEPTIDEK", {{"mismatches_max", 1}, {"aaa_max", 0}},
     "P1:3-10:K:G", "target"},
    {"ambiguous residues and a mismatch", {{"P1", "", "GGKSXPXIQEKGG"}}, "SEPTIDEK", {{"mismatches_max", 1}, {"aaa_max", 2}},
     "P1:3-10:K:G", "target"},
    {"mismatch far from the ambiguous residue", {{"P1", "", "GGKSEPTIQEKGGGGGGGGGGGGGGGGGGXGGR"}}, "SEPTIDEK",
     {{"mismatches_max", 1}, {"aaa_max", 2}}, "P1:3-10:K:G", "target"},
    {"two mismatches are too many", {{"P1", "", "GGKSEATIQEKGG"}}, "SEPTIDEK", {{"mismatches_max", 1}}, "", "-"},
    {"exact match does not look for ambiguous ones", {{"P1", "", "GGKSEPTIDEKGG"}, {"P2", "", "KSEPXIDEK"}}, "SEPTIDEK", {},
     "P1:3-10:K:G", "target"},
  };
  for (const Case& c : cases)
  {
    // Adds the case label to every failure inside this iteration.
    SCOPED_TRACE(c.what);
    // Each case gets fresh mutable copies, because run() writes into the identifications and
    // protein runs it is given.
    std::vector<FASTAEntry> db = c.db;
    auto prot_ids = oneRun();
    auto pep_ids = peptides({c.peptide});
    PeptideIndexing pi = indexer(c.settings);
    // Even the cases with no match must return EXECUTION_OK, because indexer() only warns on
    // unmatched peptides and stays silent about missing decoys.
    ASSERT_EQ(pi.run(db, prot_ids, pep_ids), Code::EXECUTION_OK);
    ASSERT_EQ(pep_ids.size(), 1u);
    // The hit survives an unmatched result, because "warn" keeps unmatched hits and only leaves
    // them without evidences.
    ASSERT_EQ(pep_ids[0].getHits().size(), 1u);
    const PeptideHit& hit = pep_ids[0].getHits()[0];
    EXPECT_EQ(evidences(hit), c.expected);
    EXPECT_EQ(targetDecoy(hit), c.target_decoy);
    std::set<std::string> accessions;
    for (const PeptideEvidence& e : hit.getPeptideEvidences())
    {
      accessions.insert(e.getProteinAccession());
    }
    // protein_references depends on distinct accessions, not on the number of evidences. "repeat
    // inside one protein" has two evidences in P1 and is still "unique".
    EXPECT_EQ(hit.getMetaValue("protein_references").toString(),
              accessions.empty() ? "unmatched" : (accessions.size() == 1 ? "unique" : "non-unique"));
  }
}

TEST(PeptideIndexing, DetectedAffixIsReported)
{
  // P1_rev is the reverse of P1, so the indexer has to detect "_rev" as a suffix rather than a
  // prefix.
  std::vector<FASTAEntry> db{{"P1", "", "MKAAAR"}, {"P1_rev", "", "RAAAKM"}};
  auto prot_ids = oneRun();
  auto pep_ids = peptides({"AAAR"});
  PeptideIndexing pi = indexer({});
  ASSERT_EQ(pi.run(db, prot_ids, pep_ids), Code::EXECUTION_OK);
  EXPECT_EQ(pi.getDecoyString(), "_rev");
  EXPECT_FALSE(pi.isPrefix());
}

TEST(PeptideIndexing, EnzymeFromSearchParameters)
{
  std::vector<FASTAEntry> db{{"P1", "", "MPEPTIDERAAAKCCCR"}};
  auto prot_ids = oneRun();
  // The enzyme comes from the run's search parameters when no enzyme setting overrides it.
  prot_ids[0].getSearchParameters().digestion_enzyme = "lys-c"; // names are case-insensitive
  auto pep_ids = peptides({"MPEPTIDER", "CCCR"});
  PeptideIndexing pi = indexer({});
  ASSERT_EQ(pi.run(db, prot_ids, pep_ids), Code::EXECUTION_OK);
  EXPECT_EQ(evidences(pep_ids[0].getHits()[0]), ""); // Lys-C does not cut after R
  // CCCR ends the protein and follows K, which is a Lys-C site, so it matches at 13-16.
  EXPECT_EQ(evidences(pep_ids[1].getHits()[0]), "P1:13-16:K:]");

  // Semi specificity from the search parameters.
  auto semi_runs = oneRun();
  // No enzyme name is set here, so trypsin applies, and only the term specificity comes from the
  // search parameters.
  semi_runs[0].getSearchParameters().enzyme_term_specificity = "semi";
  auto semi_peps = peptides({"EPTIDER"});
  PeptideIndexing semi = indexer({});
  ASSERT_EQ(semi.run(db, semi_runs, semi_peps), Code::EXECUTION_OK);
  // EPTIDER starts after P, which is no site, but ends at R followed by A, which is one. Semi
  // specificity needs only one of the two.
  EXPECT_EQ(evidences(semi_peps[0].getHits()[0]), "P1:2-8:P:A");
}

TEST(PeptideIndexing, UnmatchedActions)
{
  // The decoy entry supplies a detectable affix, and WWWK occurs in no protein, so every block
  // below has exactly one unmatched peptide.
  const std::vector<FASTAEntry> base_db{{"P1", "", "MKAAARCCCK"}, {"DECOY_P1", "", "KCCCRAAAKM"}};
  {
    std::vector<FASTAEntry> db = base_db;
    auto prot_ids = oneRun();
    auto pep_ids = peptides({"AAAR", "WWWK"});
    const auto before = pep_ids;
    PeptideIndexing pi = indexer({{"unmatched_action", "error"}});
    // "error" fails the whole run, and the identifications stay exactly as they were, including
    // the AAAR hit that did match.
    EXPECT_EQ(pi.run(db, prot_ids, pep_ids), Code::UNEXPECTED_RESULT);
    EXPECT_EQ(pep_ids, before); // unchanged on failure
  }
  {
    std::vector<FASTAEntry> db = base_db;
    auto prot_ids = oneRun();
    auto pep_ids = peptides({"AAAR", "WWWK"});
    // A stale label is planted on the unmatched hit. After the run it must be gone, so no old
    // annotation survives on a hit without evidences.
    pep_ids[1].getHits()[0].setMetaValue("target_decoy", std::string("target"));
    PeptideIndexing pi = indexer({{"unmatched_action", "warn"}});
    EXPECT_EQ(pi.run(db, prot_ids, pep_ids), Code::EXECUTION_OK);
    ASSERT_EQ(pep_ids[1].getHits().size(), 1u);
    EXPECT_TRUE(pep_ids[1].getHits()[0].getPeptideEvidences().empty());
    EXPECT_EQ(targetDecoy(pep_ids[1].getHits()[0]), "-");
  }
  {
    std::vector<FASTAEntry> db = base_db;
    auto prot_ids = oneRun();
    auto pep_ids = peptides({"AAAR", "WWWK"});
    // "remove" deletes the unmatched hit but keeps its identification, so the list still has two
    // entries and the second is empty.
    PeptideIndexing pi = indexer({{"unmatched_action", "remove"}});
    EXPECT_EQ(pi.run(db, prot_ids, pep_ids), Code::EXECUTION_OK);
    ASSERT_EQ(pep_ids.size(), 2u);
    EXPECT_EQ(pep_ids[0].getHits().size(), 1u);
    EXPECT_TRUE(pep_ids[1].getHits().empty());
  }
}

TEST(PeptideIndexing, EmptyInputsAndMissingDecoys)
{
  {
    std::vector<FASTAEntry> db;
    auto prot_ids = oneRun();
    auto pep_ids = peptides({"AAAR"});
    // An empty database is reported before any peptide is looked at.
    EXPECT_EQ(indexer({}).run(db, prot_ids, pep_ids), Code::DATABASE_EMPTY);
  }
  {
    std::vector<FASTAEntry> db{{"P1", "", "MKAAAR"}};
    auto prot_ids = oneRun();
    PeptideIdentificationList pep_ids;
    EXPECT_EQ(indexer({}).run(db, prot_ids, pep_ids), Code::PEPTIDE_IDS_EMPTY);
  }
  // With no decoy entries, "error" stops with DECOYSTRING_EMPTY before any evidences are written.
  // "warn" and "silent" carry on and label the match as a target.
  for (const char* action : {"error", "warn", "silent"})
  {
    SCOPED_TRACE(action);
    std::vector<FASTAEntry> db{{"P1", "", "MKAAAR"}};
    auto prot_ids = oneRun();
    auto pep_ids = peptides({"AAAR"});
    PeptideIndexing pi = indexer({{"missing_decoy_action", action}});
    const Code code = pi.run(db, prot_ids, pep_ids);
    if (std::string(action) == "error")
    {
      EXPECT_EQ(code, Code::DECOYSTRING_EMPTY);
      EXPECT_TRUE(pep_ids[0].getHits()[0].getPeptideEvidences().empty());
    }
    else
    {
      EXPECT_EQ(code, Code::EXECUTION_OK);
      EXPECT_EQ(targetDecoy(pep_ids[0].getHits()[0]), "target");
    }
  }
  {
    // A given affix that no accession carries is a missing decoy too.
    std::vector<FASTAEntry> db{{"P1", "", "MKAAAR"}, {"DECOY_P1", "", "MKAAAR"}};
    auto prot_ids = oneRun();
    auto pep_ids = peptides({"AAAR"});
    // The database has DECOY_ entries, but the given affix is REV_. Since no accession carries it,
    // this counts as missing decoys too.
    PeptideIndexing pi = indexer({{"missing_decoy_action", "error"}, {"decoy_string", "REV_"}});
    EXPECT_EQ(pi.run(db, prot_ids, pep_ids), Code::DECOYSTRING_EMPTY);
  }
}

TEST(PeptideIndexing, ProteinHitsRebuilt)
{
  // P2 is referenced by neither peptide. CCCK occurs in P1 and, after R, in DECOY_P1.
  std::vector<FASTAEntry> db{{"P1", "first protein", "MKAAARCCCK"}, {"P2", "second", "MKDDDR"}, {"DECOY_P1", "decoy", "MRCCCKGGG"}};
  auto prot_ids = oneRun();
  ProteinHit old_hit(5.0, 1, "P1", "");
  old_hit.setMetaValue("custom", std::string("kept"));
  // "OLD" is not in the database. The existing P1 hit carries a score of 5 and a custom meta
  // value, which must survive the rebuild.
  prot_ids[0].setHits({ProteinHit(1.0, 1, "OLD", ""), old_hit});
  auto pep_ids = peptides({"AAAR", "CCCK"});
  {
    auto runs = prot_ids;
    auto peps = pep_ids;
    PeptideIndexing pi = indexer({{"write_protein_sequence", "true"}, {"write_protein_description", "true"}});
    ASSERT_EQ(pi.run(db, runs, peps), Code::EXECUTION_OK);
    const auto& hits = runs[0].getHits();
    ASSERT_EQ(hits.size(), 2u); // P1 and DECOY_P1 in database order; "OLD" dropped
    EXPECT_EQ(hits[0].getAccession(), "P1");
    // A protein hit that already existed is updated in place. It keeps its score and meta values
    // and gains sequence, description and target_decoy.
    EXPECT_EQ(hits[0].getScore(), 5.0); // an existing hit keeps its values
    EXPECT_EQ(hits[0].getMetaValue("custom").toString(), "kept");
    EXPECT_EQ(hits[0].getSequence(), "MKAAARCCCK");
    EXPECT_EQ(hits[0].getDescription(), "first protein");
    EXPECT_EQ(hits[0].getMetaValue("target_decoy").toString(), "target");
    EXPECT_EQ(hits[1].getAccession(), "DECOY_P1");
    EXPECT_TRUE(hits[1].isDecoy());
    // CCCK has evidences in both a target and a decoy protein.
    EXPECT_EQ(targetDecoy(peps[1].getHits()[0]), "target+decoy");
  }
  {
    // A database that repeats an accession still gives one protein hit for it.
    std::vector<FASTAEntry> repeated = db;
    // The appended copy of P1 yields a second AAAR evidence, but protein hits are merged by
    // accession, so the count stays at two.
    repeated.push_back(db[0]);
    auto runs = prot_ids;
    auto peps = pep_ids;
    ASSERT_EQ(indexer({}).run(repeated, runs, peps), Code::EXECUTION_OK);
    EXPECT_EQ(runs[0].getHits().size(), 2u);
    EXPECT_EQ(peps[0].getHits()[0].getPeptideEvidences().size(), 2u);
  }
  {
    auto runs = prot_ids;
    auto peps = pep_ids;
    // With keep_unreferenced_proteins, "OLD" is kept after the hits built from the database.
    // Sequences stay empty because write_protein_sequence is off here.
    PeptideIndexing pi = indexer({{"keep_unreferenced_proteins", "true"}});
    ASSERT_EQ(pi.run(db, runs, peps), Code::EXECUTION_OK);
    const auto& hits = runs[0].getHits();
    ASSERT_EQ(hits.size(), 3u);
    EXPECT_EQ(hits[2].getAccession(), "OLD");
    EXPECT_EQ(hits[0].getSequence(), ""); // not asked for
  }
}

TEST(PeptideIndexing, PeptidesGoToTheirRuns)
{
  // Each peptide is tagged with its own run, and each run must receive only the proteins its own
  // peptides reference.
  std::vector<FASTAEntry> db{{"P1", "", "MKAAARCCCK"}, {"P2", "", "MKDDDR"}, {"DECOY_P2", "", "MKEEER"}};
  ProteinIdentification a, b;
  a.setIdentifier("A");
  b.setIdentifier("B");
  std::vector<ProteinIdentification> runs{a, b};
  PeptideIdentificationList peps = peptides({"AAAR"}, "A");
  for (auto& id : peptides({"DDDR"}, "B"))
  {
    peps.push_back(id);
  }
  ASSERT_EQ(indexer({}).run(db, runs, peps), Code::EXECUTION_OK);
  ASSERT_EQ(runs[0].getHits().size(), 1u);
  EXPECT_EQ(runs[0].getHits()[0].getAccession(), "P1");
  ASSERT_EQ(runs[1].getHits().size(), 1u);
  EXPECT_EQ(runs[1].getHits()[0].getAccession(), "P2");
}

// Chunked and parallel streaming give the same result as one serial pass, and the file container the same as the vector one.
TEST(PeptideIndexing, ChunksAndContainersAgree)
{
  // A fixed seed keeps the 700 random proteins the same from run to run. Every third one (i % 3 ==
  // 0) gets the DECOY_ prefix.
  std::vector<FASTAEntry> db;
  std::vector<std::string> seqs;
  std::mt19937 rng(7);
  for (int i = 0; i < 700; ++i)
  {
    std::string s = "M";
    for (int k = 0; k < 60; ++k)
    {
      s += "ACDEFGHIKLMNPQRSTVWY"[rng() % 20];
    }
    // Every fifth protein repeats a stretch of the one before, so peptides occur in several proteins.
    if (i % 5 == 1)
    {
      s += db.back().sequence.substr(10, 30);
    }
    db.emplace_back((i % 3 == 0 ? "DECOY_" : "P") + std::to_string(i), "d", s);
  }
  // Tryptic peptides of the proteins, so that many occur several times.
  for (const FASTAEntry& e : db)
  {
    // Cuts after K or R unless P follows, and keeps pieces of three or more residues. Every
    // peptide therefore has trypsin sites at both ends of at least one occurrence.
    std::size_t last = 0;
    for (std::size_t k = 1; k < e.sequence.size(); ++k)
    {
      if ((e.sequence[k - 1] == 'K' || e.sequence[k - 1] == 'R') && e.sequence[k] != 'P')
      {
        if (k - last >= 3)
        {
          seqs.push_back(e.sequence.substr(last, k - last));
        }
        last = k;
      }
    }
  }
  // Makes sure the random proteins produced enough peptides for the comparison to mean something.
  ASSERT_GT(seqs.size(), 50u);
  ZelvorTest::ScratchDir dir;
  const std::string path = (dir / "db.fasta").string();
  FASTAFile::store(path, db);

  // A generic lambda, so the same code can drive both container types. It returns runs and
  // identifications together for a comparison of the whole result.
  auto run_with = [&](auto& container) {
    auto runs = oneRun();
    auto peps = peptides(seqs);
    PeptideIndexing pi = indexer({{"write_protein_sequence", "true"}});
    EXPECT_EQ(pi.run(container, runs, peps), Code::EXECUTION_OK);
    return std::make_pair(runs, peps);
  };
  // Large chunks run in parallel, small ones serially.
  FASTAContainer<TFI_Vector> whole(db, 1000);
  FASTAContainer<TFI_Vector> small(db, 7);
  // The file container reads the stored FASTA back in chunks of 300 entries.
  FASTAContainer<TFI_File> file(path, 300);
  const auto reference = run_with(whole);
  EXPECT_EQ(run_with(small), reference);
  EXPECT_EQ(run_with(file), reference);
  // Against a plain search: every occurrence with trypsin sites (or protein ends, or after the first M) at both ends.
  ProteaseDigestion trypsin("Trypsin");
  for (const auto& id : reference.second)
  {
    const PeptideHit& hit = id.getHits()[0];
    const std::string peptide = hit.getSequence().toUnmodifiedString();
    std::vector<PeptideEvidence> expected;
    for (const FASTAEntry& e : db)
    {
      // Searching again from pos + 1 also finds overlapping occurrences, which the indexer must
      // report as well.
      for (std::size_t pos = e.sequence.find(peptide); pos != std::string::npos; pos = e.sequence.find(peptide, pos + 1))
      {
        if (trypsin.isValidProduct(e.sequence, pos, peptide.size(), true, true))
        {
          const std::size_t end = pos + peptide.size();
          // Evidences are collected in database order and then by position, with an inclusive end.
          // The vector comparison below therefore also checks the indexer's order.
          expected.emplace_back(e.identifier, static_cast<int>(pos), static_cast<int>(end) - 1, pos == 0 ? '[' : e.sequence[pos - 1],
                                end == e.sequence.size() ? ']' : e.sequence[end]);
        }
      }
    }
    // Each peptide was cut from some protein at trypsin sites, so at least one occurrence must
    // pass.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(hit.getPeptideEvidences(), expected) << peptide;
  }
}

// The seeded search across ambiguous residues and mismatches against a plain window-by-window search.
TEST(PeptideIndexing, ApproximateSearchAgainstPlainSearch)
{
  // About 4 in 100 positions get one of four ambiguous letters, chosen by r itself. The rest get
  // one of the twenty standard residues.
  std::mt19937 rng(11);
  std::vector<FASTAEntry> db;
  for (int i = 0; i < 300; ++i)
  {
    std::string s = "M";
    for (int k = 0; k < 80; ++k)
    {
      const unsigned r = rng() % 100;
      s += r < 4 ? "XBZJ"[r] : "ACDEFGHIKLMNPQRSTVWY"[rng() % 20];
    }
    // Odd-numbered proteins become decoys.
    db.emplace_back((i % 2 ? "DECOY_P" : "P") + std::to_string(i), "", s);
  }
  // Substrings of the proteins with some residues changed.
  std::vector<std::string> seqs;
  // Each peptide is a 6 to 15 residue substring. Ambiguous letters are replaced, and roughly one
  // other residue in twelve is redrawn, sometimes to the same residue.
  for (int n = 0; n < 400; ++n)
  {
    const std::string& s = db[rng() % db.size()].sequence;
    const std::size_t len = 6 + rng() % 10;
    std::string pep = s.substr(rng() % (s.size() - len), len);
    for (char& c : pep)
    {
      if (c == 'X' || c == 'B' || c == 'Z' || c == 'J' || rng() % 12 == 0)
      {
        c = "ACDEFGHIKLMNPQRSTVWY"[rng() % 20];
      }
    }
    seqs.push_back(pep);
  }
  // Tells whether protein letter q may stand for peptide residue p.
  auto covers = [](char q, char p) {
    return q == 'X' || (q == 'B' && (p == 'D' || p == 'N')) || (q == 'Z' && (p == 'E' || p == 'Q')) || (q == 'J' && (p == 'I' || p == 'L'));
  };
  // Each tuple is aaa_max, mismatches_max and enzyme specificity. Together they cover ambiguity
  // alone, mismatches alone, both, and full specificity.
  for (const auto& [aaa, mm, specificity] : std::vector<std::tuple<int, int, std::string>>{{2, 0, "none"}, {0, 1, "semi"}, {2, 1, "none"}, {3, 2, "full"}})
  {
    SCOPED_TRACE("aaa_max " + std::to_string(aaa) + ", mismatches_max " + std::to_string(mm) + ", " + specificity);
    auto runs = oneRun();
    auto peps = peptides(seqs);
    PeptideIndexing pi = indexer({{"aaa_max", aaa}, {"mismatches_max", mm}, {"enzyme:specificity", specificity}});
    ASSERT_EQ(pi.run(db, runs, peps), Code::EXECUTION_OK);
    // The reference digestion uses the same specificity as the indexer, so both judge cleavage
    // sites the same way.
    ProteaseDigestion trypsin("Trypsin", 0, ProteaseDigestion::getSpecificityByName(specificity));
    std::size_t approximate = 0;
    for (const auto& id : peps)
    {
      const PeptideHit& hit = id.getHits()[0];
      const std::string peptide = hit.getSequence().toUnmodifiedString();
      std::vector<PeptideEvidence> exact, near;
      for (const FASTAEntry& e : db)
      {
        // Brute force: compares the peptide against every window of the same length in every
        // protein.
        for (std::size_t pos = 0; pos + peptide.size() <= e.sequence.size(); ++pos)
        {
          // a counts covered ambiguous positions only while a < aaa; any further difference counts
          // as a mismatch. For example, with aaa = 2 and three covering X positions, a = 2 and m =
          // 1.
          int a = 0, m = 0;
          for (std::size_t k = 0; k < peptide.size(); ++k)
          {
            const char q = e.sequence[pos + k];
            if (q != peptide[k])
            {
              (covers(q, peptide[k]) && a < aaa ? a : m) += 1;
            }
          }
          // a needs no bound check here, because it can never exceed aaa.
          if (m > mm || !trypsin.isValidProduct(e.sequence, pos, peptide.size(), true, true))
          {
            continue;
          }
          const std::size_t end = pos + peptide.size();
          PeptideEvidence ev(e.identifier, static_cast<int>(pos), static_cast<int>(end) - 1, pos == 0 ? '[' : e.sequence[pos - 1],
                             end == e.sequence.size() ? ']' : e.sequence[end]);
          (a + m == 0 ? exact : near).push_back(ev);
        }
      }
      // Peptides with an exact occurrence are not searched further; peptides of at most aaa + mm residues are not seeded.
      const bool searched = exact.empty() && peptide.size() > static_cast<std::size_t>(aaa + mm);
      // Exact evidences win when there are any. Otherwise the approximate ones count only if the
      // peptide was searched; if not, the expected list is the empty exact one.
      const std::vector<PeptideEvidence>& expected = !exact.empty() ? exact : (searched ? near : exact);
      // Counts peptides whose result rests on approximate matches only, so the check below proves
      // that this path really ran.
      approximate += exact.empty() && !near.empty() ? 1 : 0;
      EXPECT_EQ(hit.getPeptideEvidences(), expected) << peptide;
    }
    EXPECT_GT(approximate, specificity == "full" ? 0u : 20u); // random substrings are seldom tryptic
  }
}

// An opened FASTAFile is read from where it stands, and read again for the search across ambiguous residues.
TEST(PeptideIndexing, OpenedFASTAFile)
{
  ZelvorTest::ScratchDir dir;
  const std::string path = (dir / "db.fasta").string();
  FASTAFile::store(path, {{"P0", "", "MKAAARGGK"}, {"P1", "", "MKSEPTIDEKGGR"}, {"P2", "", "GGKSEPXIDEKGG"}, {"DECOY_P1", "", "MRCCCKGGG"}});
  auto run = [&](bool skip_first) {
    FASTAFile file;
    // readStart followed by readNext consumes P0, so run() starts reading at P1.
    file.readStart(path);
    if (skip_first)
    {
      FASTAEntry first;
      file.readNext(first);
    }
    auto runs = oneRun();
    auto peps = peptides({"SEPTIDEK", "AAAR"});
    PeptideIndexing pi = indexer({{"aaa_max", 1}});
    EXPECT_EQ(pi.run(file, runs, peps), Code::EXECUTION_OK);
    return std::make_pair(evidences(peps[0].getHits()[0]), evidences(peps[1].getHits()[0]));
  };
  // With nothing skipped, SEPTIDEK is found at 2-9 in P1 and AAAR at 2-5 in P0.
  EXPECT_EQ(run(false), std::make_pair(std::string("P1:2-9:K:G"), std::string("P0:2-5:K:G")));
  // SEPTIDEK has an exact match, so P2 (ambiguous) is not searched; after skipping P0, AAAR is unmatched.
  EXPECT_EQ(run(true), std::make_pair(std::string("P1:2-9:K:G"), std::string()));

  // Only the ambiguous P2 is left, so SEPTIDEK has no exact match and must be found through X with
  // aaa_max 1.
  FASTAFile::store(path, {{"P2", "", "GGKSEPXIDEKGG"}, {"DECOY_P1", "", "MRCCCKGGG"}});
  FASTAFile file;
  file.readStart(path);
  auto runs = oneRun();
  auto peps = peptides({"SEPTIDEK"});
  ASSERT_EQ(indexer({{"aaa_max", 1}}).run(file, runs, peps), Code::EXECUTION_OK);
  // X stands for T at position 6, and K precedes the peptide, so the evidence is 3-10.
  EXPECT_EQ(evidences(peps[0].getHits()[0]), "P2:3-10:K:G");
}

// With 7 entries in chunks of 3, the expected chunk sizes are 3, 3, 1 and the offsets 0, 3, 6.
TEST(FASTAContainer, StreamsInChunksAndRewinds)
{
  ZelvorTest::ScratchDir dir;
  const std::string path = (dir / "db.fasta").string();
  std::vector<FASTAEntry> db;
  for (int i = 0; i < 7; ++i)
  {
    db.emplace_back("P" + std::to_string(i), "", "MK");
  }
  FASTAFile::store(path, db);
  FASTAContainer<TFI_File> file(path, 3);
  FASTAContainer<TFI_Vector> vec(db, 3);
  for (int pass = 0; pass < 2; ++pass)
  {
    std::vector<std::size_t> sizes, offsets;
    std::vector<std::string> ids;
    // The vector container must produce a chunk exactly when the file container does, with equal
    // sizes, offsets and entries.
    while (file.readNextChunk())
    {
      ASSERT_TRUE(vec.readNextChunk());
      sizes.push_back(file.chunkSize());
      offsets.push_back(file.chunkOffset());
      EXPECT_EQ(vec.chunkSize(), file.chunkSize());
      EXPECT_EQ(vec.chunkOffset(), file.chunkOffset());
      for (std::size_t i = 0; i < file.chunkSize(); ++i)
      {
        ids.push_back(file.chunkAt(i).identifier);
        EXPECT_EQ(vec.chunkAt(i), file.chunkAt(i));
      }
    }
    EXPECT_FALSE(vec.readNextChunk());
    // After the last chunk has been read, the file container reports an empty chunk.
    EXPECT_EQ(file.chunkSize(), 0u);
    EXPECT_EQ(sizes, (std::vector<std::size_t>{3, 3, 1}));
    EXPECT_EQ(offsets, (std::vector<std::size_t>{0, 3, 6}));
    EXPECT_EQ(ids.front(), "P0");
    EXPECT_EQ(ids.back(), "P6");
    // reset() rewinds both containers, so the second pass must repeat the same chunks.
    file.reset();
    vec.reset();
  }
  FASTAContainer<TFI_File> missing((dir / "absent.fasta").string());
  // Constructing the container with an absent file does not throw; the first read does.
  EXPECT_THROW(missing.readNextChunk(), Exception::FileNotFound);
}

// The peptides of a real search against its database: every protein the search reported is found again.
TEST(PeptideIndexing, YeastSearchAgainstItsDatabase)
{
  ZELVOR_REQUIRE_SHARED_DATA(mzid, "dda_yeast/SmallCalibratible_Yeast.mzID");
  ZELVOR_REQUIRE_SHARED_DATA(fasta, "dda_yeast/smalldb.fasta");
  std::vector<ProteinIdentification> runs;
  PeptideIdentificationList peps;
  MzIdentMLFile().load(mzid.string(), runs, peps);
  ASSERT_FALSE(peps.empty());
  std::set<std::string> reported; // accessions as the search wrote them ("P46672")
  std::size_t hits = 0;
  for (const auto& id : peps)
  {
    for (const auto& hit : id.getHits())
    {
      ++hits;
      for (const auto& e : hit.getPeptideEvidences())
      {
        reported.insert(e.getProteinAccession());
      }
    }
  }
  ASSERT_FALSE(reported.empty());

  PeptideIndexing pi;
  Param p = pi.getParameters();
  // Without this, the default missing-decoy action would fail the run on a database without
  // decoys.
  p.setValue("missing_decoy_action", "warn"); // the database has no decoys
  p.setValue("write_protein_description", "true");
  pi.setParameters(p);
  // Uses the container's default chunk size.
  FASTAContainer<TFI_File> db(fasta.string());
  ASSERT_EQ(pi.run(db, runs, peps), Code::EXECUTION_OK); // unmatched_action "error": every hit maps

  std::set<std::string> found; // database identifiers ("sp|P46672|ARC1_YEAST")
  std::size_t after = 0;
  for (const auto& id : peps)
  {
    for (const auto& hit : id.getHits())
    {
      ++after;
      EXPECT_EQ(targetDecoy(hit), "target");
      for (const auto& e : hit.getPeptideEvidences())
      {
        found.insert(e.getProteinAccession());
        EXPECT_LE(e.getStart(), e.getEnd());
      }
    }
  }
  // No hit was added or removed.
  EXPECT_EQ(after, hits);
  for (const std::string& acc : reported)
  {
    // The search engine told repeated accessions apart with "_2", "_3", ...
    const std::string base = acc.substr(0, acc.find('_'));
    // Matches the accession as the middle field of a pipe-separated database identifier.
    const bool present = std::any_of(found.begin(), found.end(),
                                     [&](const std::string& id) { return id.find("|" + base + "|") != std::string::npos; });
    EXPECT_TRUE(present) << acc;
  }
  ASSERT_EQ(runs.size(), 1u);
  // One protein hit per distinct accession referenced by an evidence.
  EXPECT_EQ(runs[0].getHits().size(), found.size());
  for (const auto& hit : runs[0].getHits())
  {
    // Descriptions are present because write_protein_description was switched on.
    EXPECT_FALSE(hit.getDescription().empty());
  }
}

TEST(PeptideIndexing, WritesEvidencesTargetDecoyAndProteins)
{
  // A single run named "run", which matches the identifier idsOf() gives.
  std::vector<ProteinIdentification> runs(1);
  runs[0].setIdentifier("run");
  // ADEFGK in P1 (after the initiator methionine) and P2; LLSAMPLER only in P1, IISAMPLER only in P2 (I/L distinct).
  auto ids = idsOf({"ADEFGK", "LLSAMPLER", "IISAMPLER", "NOTTHERE"});
  PeptideIndexing indexing;
  Param p = indexing.getParameters();
  p.setValue("unmatched_action", "warn");
  p.setValue("write_protein_sequence", "true");
  indexing.setParameters(p);
  // NOTTHERE matches nothing, but "warn" keeps the result at EXECUTION_OK.
  EXPECT_EQ(indexing.run(database, runs, ids), PeptideIndexing::EXECUTION_OK);
  EXPECT_EQ(indexing.getDecoyString(), "DECOY_");
  EXPECT_TRUE(indexing.isPrefix());

  const auto& first = ids[0].getHits()[0];
  ASSERT_EQ(first.getPeptideEvidences().size(), 2u);
  EXPECT_EQ(first.getPeptideEvidences()[0], PeptideEvidence("P1", 1, 6, 'M', 'L'));
  EXPECT_EQ(first.getPeptideEvidences()[1], PeptideEvidence("P2", 4, 9, 'K', 'I'));
  EXPECT_EQ(std::string(first.getMetaValue("protein_references")), "non-unique");
  EXPECT_EQ(std::string(first.getMetaValue("target_decoy")), "target");
  EXPECT_EQ(ids[1].getHits()[0].extractProteinAccessionsSet(), std::set<std::string>{"P1"});
  EXPECT_EQ(ids[2].getHits()[0].extractProteinAccessionsSet(), std::set<std::string>{"P2"});
  EXPECT_EQ(std::string(ids[3].getHits()[0].getMetaValue("protein_references")), "unmatched");
  // DECOY_P1 is referenced by no peptide, so only P1 and P2 become protein hits, in database
  // order.
  ASSERT_EQ(runs[0].getHits().size(), 2u);
  EXPECT_EQ(runs[0].getHits()[1].getSequence(), "GGGKADEFGKIISAMPLER");

  // With I = L, LLSAMPLER also matches P2.
  auto il = idsOf({"LLSAMPLER"});
  p.setValue("IL_equivalent", "true");
  indexing.setParameters(p);
  // The same runs are indexed again, and their protein hits are rebuilt from this run's peptides.
  EXPECT_EQ(indexing.run(database, runs, il), PeptideIndexing::EXECUTION_OK);
  EXPECT_EQ(il[0].getHits()[0].extractProteinAccessionsSet(), (std::set<std::string>{"P1", "P2"}));
}

TEST(PeptideIndexing, ResultCodes)
{
  std::vector<ProteinIdentification> runs(1);
  auto ids = idsOf({"NOTTHERE"});
  PeptideIndexing indexing;
  // An empty braced list passes an empty database.
  EXPECT_EQ(indexing.run({}, runs, ids), PeptideIndexing::DATABASE_EMPTY);
  PeptideIdentificationList none;
  EXPECT_EQ(indexing.run(database, runs, none), PeptideIndexing::PEPTIDE_IDS_EMPTY);
  // The default unmatched_action is "error", and NOTTHERE matches nothing.
  EXPECT_EQ(indexing.run(database, runs, ids), PeptideIndexing::UNEXPECTED_RESULT); // unmatched_action "error"
  const std::vector<FASTAEntry> no_decoys = {database[0]};
  auto matched = idsOf({"ADEFGK"});
  // ADEFGK matches P1, so the failure here comes only from the missing decoys under the default
  // "error" action.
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
  // Decoy flags run parallel to expected, one per hit in the same order.
  std::vector<bool> decoy;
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
    // Identifiers made of three pipe-separated fields reduce to the middle one. Any other
    // identifier is kept whole.
    const auto parts = StringUtils::split(protein.identifier, '|');
    in_database.insert(parts.size() == 3 ? parts[1] : protein.identifier);
  }
  PeptideIndexing indexing;
  Param p = indexing.getParameters();
  p.setValue("missing_decoy_action", "silent");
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
      // i also advances for decoy hits, which keeps it aligned with expected and decoy.
      if (decoy[i])
      {
        ++i;
        continue;
      }
      // Every database protein the engine reports must be among ours (it also reports entries it derived itself,
      // such as processed peptides, that the FASTA file does not hold).
      std::set<std::string> theirs;
      // Drops the engine's accessions that the database does not hold.
      for (const auto& accession : expected[i])
        if (in_database.count(accession)) theirs.insert(accession);
      // std::includes needs sorted ranges, which std::set provides.
      if (std::includes(ours.begin(), ours.end(), theirs.begin(), theirs.end())) ++agree;
      else ADD_FAILURE() << hit.getSequence().toString();
      ++i;
    }
  // Every target hit must agree.
  EXPECT_EQ(agree, std::size_t(std::count(decoy.begin(), decoy.end(), false)));
  EXPECT_GT(agree, 10u);
}

// TraML, transition TSV and PQP libraries: real files, round trips and identifier mappings.
#include "TestSupport.h"

#include <zelvor/analysis/dia/library/GlimraLibraryPreparation.h>
#include <zelvor/kernel/GlimraDataAccessHelper.h>
#include <zelvor/kernel/GlimraLibraryIDNormalizer.h>
#include <zelvor/base/Exception.h>
#include <zelvor/base/ThreadBudget.h>
#include <zelvor/format/pqp/TransitionPQPFile.h>
#include <zelvor/format/sqlite/SqliteDatabase.h>
#include <zelvor/format/traml/TraMLFile.h>
#include <zelvor/format/transitiontsv/TransitionTSVFile.h>
#include <zelvor/kernel/TargetedExperiment.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <limits>

using namespace Zelvor;
using namespace ZelvorTest;

namespace
{
  // Writes the text to the path, replacing any file already there.
  void write(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

  // Three rows in two groups. groupA has two transitions carrying UniMod:35 on its M, the proteins
  // P1 and P2 and ion mobility 0.9. groupB is a decoy with no gene, an empty ion mobility, product
  // charge 2 and retention time -3.
  const char* kSmallTsv =
    "PrecursorMz\tProductMz\tLibraryIntensity\tNormalizedRetentionTime\tPeptideSequence\tFullUniModPeptideName\t"
    "PrecursorCharge\tProductCharge\tFragmentType\tFragmentSeriesNumber\tProteinId\tGeneName\ttransition_group_id\t"
    "transition_name\tdecoy\tIonMobility\n"
    "500.5\t600.3\t100\t12.5\tPEPTMIDEK\tPEPTM(UniMod:35)IDEK\t2\t1\ty\t5\tP1;P2\tG1\tgroupA\ttrA1\t0\t0.9\n"
    "500.5\t700.4\t50\t12.5\tPEPTMIDEK\tPEPTM(UniMod:35)IDEK\t2\t1\tb\t6\tP1;P2\tG1\tgroupA\ttrA2\t0\t0.9\n"
    "400.2\t450.1\t80\t-3\tKEDIMTPEP\tKEDIMTPEP\t3\t2\ty\t4\tDECOY_P1\t\tgroupB\ttrB1\t1\t\n";
} // namespace

TEST(TraMLFile, ToyExampleLoadsWithItsTransitions)
{
  const auto path = sharedData("mzml/traml/ToyExample1.TraML");
  // The test is skipped when the shared example is not present.
  if (path.empty() || !fs::exists(path)) ZELVOR_SKIP_MISSING_CHECKER() << "ToyExample1.TraML not found";
  TargetedExperiment exp;
  TraMLFile().load(path.string(), exp);
  ASSERT_EQ(exp.proteins.size(), 2u);
  EXPECT_EQ(exp.proteins[0].accession, "Q00613");
  ASSERT_EQ(exp.compounds.size(), 4u); // three peptides, one compound
  EXPECT_EQ(exp.compounds[0].sequence, "ADTHFLLNIYDQLR");
  EXPECT_DOUBLE_EQ(exp.compounds[0].rt, 38.43); // normalised RT wins over the predicted one
  ASSERT_EQ(exp.compounds[0].modifications.size(), 2u);
  EXPECT_EQ(exp.compounds[0].modifications[1].unimod_id, 35);
  // Location 0 is the first residue, which the light conversion below writes as A(UniMod:35).
  EXPECT_EQ(exp.compounds[0].modifications[1].location, 0);
  EXPECT_FALSE(exp.compounds[3].isPeptide());
  ASSERT_EQ(exp.transitions.size(), 2u);
  const auto& t1 = exp.transitions[0];
  EXPECT_EQ(t1.id, "ADTHFLLNIYDQLR-M1-T1");
  EXPECT_DOUBLE_EQ(t1.precursor_mz, 862.9467);
  EXPECT_EQ(t1.precursor_charge, 2);
  EXPECT_DOUBLE_EQ(t1.product_mz, 1040.57);
  EXPECT_EQ(t1.fragment_type, "y"); // the first interpretation, not the b-H2O one
  EXPECT_EQ(t1.fragment_nr, 8);
  // The intermediate product's m/z must not override the product of transition 2.
  EXPECT_DOUBLE_EQ(exp.transitions[1].product_mz, 543.2);
  EXPECT_EQ(exp.transitions[1].fragment_nr, 4);

  Glimra::LightTargetedExperiment light;
  // The light form is built from the full experiment, with the charge and names derived as the
  // checks below expect.
  GlimraDataAccessHelper::convertTargetedExp(exp, light);
  EXPECT_EQ(light.compounds[0].charge, 2); // from the transitions' precursor
  // The N-terminal UniMod:29 is written after a leading '.', before the first residue.
  EXPECT_EQ(light.compounds[0].full_peptide_name, ".(UniMod:29)A(UniMod:35)DTHFLLNIYDQLR");
  // The transition's peptide_ref is the compound's id, which is the transition id without its
  // "-T1" ending.
  EXPECT_EQ(light.transitions[1].peptide_ref, "ADTHFLLNIYDQLR-M1");
}

TEST(TransitionTSVFile, CommunityLibraryHeadsLoad)
{
  struct Case
  {
    std::string file;
    std::size_t rows;
    std::string first_sequence;
  };
  // Each case gives a library head's file, its transition count and the sequence of its first
  // compound.
  for (const Case& c : {Case{"dia/libraries/phl004_plasma.head.diann.tsv", 146, "AAAAAAAAAAAAAAAASAGGK"},
                        Case{"dia/libraries/human_serum.head.spectronaut.tsv", 144, "AQIPILR"}})
  {
    const auto path = sharedData(c.file);
    if (path.empty() || !fs::exists(path)) ZELVOR_SKIP_MISSING_CHECKER() << c.file << " not found";
    Glimra::LightTargetedExperiment lib;
    // The format is passed explicitly as TSV rather than taken from the file name.
    TransitionTSVFile().convertTSVToTargetedExperiment(path.string(), FileTypes::TSV, lib);
    EXPECT_EQ(lib.transitions.size(), c.rows) << c.file;
    ASSERT_FALSE(lib.compounds.empty());
    EXPECT_EQ(lib.compounds[0].sequence, c.first_sequence) << c.file;
    EXPECT_GT(lib.compounds[0].precursor_mz, 300.0);
    // Normalizing the identifiers of these libraries must not throw, that is, no identifier is
    // repeated or missing.
    EXPECT_NO_THROW(GlimraLibraryIDNormalizer::normalizeSourceIDs(lib)) << c.file;
  }
}

TEST(TransitionTSVFile, ReadsAliasesModificationsAndRefusesMissingColumns)
{
  ScratchDir dir;
  write(dir / "lib.tsv", kSmallTsv);
  Glimra::LightTargetedExperiment lib;
  TransitionTSVFile().convertTSVToTargetedExperiment((dir / "lib.tsv").string(), FileTypes::TSV, lib);
  ASSERT_EQ(lib.compounds.size(), 2u);
  ASSERT_EQ(lib.transitions.size(), 3u);
  const auto& a = lib.compounds[0];
  // The compound id comes from the transition_group_id column.
  EXPECT_EQ(a.id, "groupA");
  EXPECT_EQ(a.sequence, "PEPTMIDEK");
  ASSERT_EQ(a.modifications.size(), 1u);
  // Counting from 0 in PEPTMIDEK, P0 E1 P2 T3 M4, location 4 is the M that carries UniMod:35.
  EXPECT_EQ(a.modifications[0].location, 4);
  EXPECT_EQ(a.modifications[0].unimod_id, 35);
  // The ProteinId value "P1;P2" is split at ';' into two references.
  EXPECT_EQ(a.protein_refs, (std::vector<std::string>{"P1", "P2"}));
  EXPECT_DOUBLE_EQ(a.drift_time, 0.9);
  EXPECT_TRUE(lib.compounds[1].decoy);
  EXPECT_TRUE(lib.transitions[2].decoy);
  // The decoy row's ProductCharge of 2 becomes the fragment charge.
  EXPECT_EQ(lib.transitions[2].fragment_charge, 2);
  // The annotation combines FragmentType b with FragmentSeriesNumber 6.
  EXPECT_EQ(lib.transitions[1].annotation, "b6");

  // Minutes are turned into seconds.
  TransitionTSVFile minutes;
  Param p = minutes.getDefaults();
  p.setValue("retentionTimeInterpretation", "minutes");
  minutes.setParameters(p);
  minutes.convertTSVToTargetedExperiment((dir / "lib.tsv").string(), FileTypes::TSV, lib);
  // 12.5 read as minutes becomes 12.5 × 60 = 750 seconds.
  EXPECT_DOUBLE_EQ(lib.compounds[0].rt, 750.0);

  // A missing required column is named with its accepted names.
  write(dir / "bad.tsv", "PrecursorMz\tProductMz\tPeptideSequence\tNormalizedRetentionTime\n500\t600\tPEPTIDE\t1\n");
  try
  {
    TransitionTSVFile().convertTSVToTargetedExperiment((dir / "bad.tsv").string(), FileTypes::TSV, lib);
    FAIL() << "no exception";
  }
  catch (const Exception::ParseError& e)
  {
    // The message names the missing column followed by its accepted names, starting with
    // LibraryIntensity and RelativeIntensity.
    EXPECT_NE(std::string(e.what()).find("'LibraryIntensity' (accepted names: LibraryIntensity, RelativeIntensity"),
              std::string::npos)
      << e.what();
  }
  // A group whose rows disagree on the precursor.
  write(dir / "mixed.tsv", "PrecursorMz\tProductMz\tLibraryIntensity\tNormalizedRetentionTime\tPeptideSequence\tTransitionGroupId\n"
                           "500\t600\t1\t1\tPEPTIDE\tg\n501\t610\t1\t1\tPEPTIDE\tg\n");
  // Both rows share group g but give PrecursorMz 500 and 501, so the group has no single precursor
  // and is refused.
  EXPECT_THROW(TransitionTSVFile().convertTSVToTargetedExperiment((dir / "mixed.tsv").string(), FileTypes::TSV, lib),
               Exception::ParseError);
}

TEST(TransitionPQPFile, TsvToPqpToLightRoundTripKeepsSourceIdentifiers)
{
  ScratchDir dir;
  write(dir / "lib.tsv", kSmallTsv);
  Glimra::LightTargetedExperiment lib;
  TransitionTSVFile().convertTSVToTargetedExperiment((dir / "lib.tsv").string(), FileTypes::TSV, lib);
  // A copy under the source identifiers is kept for the TSV round trip at the end, since
  // normalizing rewrites lib.
  const auto source = lib;
  // Identifiers become list positions written in decimal: groupB, the second compound, becomes
  // "1", and trB1, the third transition, becomes "2"; the mapping keeps the way back.
  const auto mapping = GlimraLibraryIDNormalizer::normalizeSourceIDs(lib);
  EXPECT_EQ(lib.compounds[1].id, "1");
  EXPECT_EQ(lib.transitions[2].peptide_ref, "1");
  EXPECT_EQ(mapping.library_to_source_transition.at("2"), "trB1");

  const std::string pqp = (dir / "lib.pqp").string();
  // The mapping passed here lets the PQP file answer the identifier lookups further down with the
  // source names.
  TransitionPQPFile().convertLightTargetedExperimentToPQP(pqp, lib, &mapping);
  // No temporary file remains beside the library.
  std::size_t files = 0;
  // The writer works through a temporary file, and none with the .tmp extension may be left once
  // writing succeeds.
  for (const auto& e : fs::directory_iterator(dir.path())) files += e.path().extension() == ".tmp" ? 1 : 0;
  EXPECT_EQ(files, 0u);

  Glimra::LightTargetedExperiment back;
  TransitionPQPFile().convertPQPToTargetedExperiment(pqp, back);
  // What is read back must already use canonical identifiers and refer only to existing
  // precursors.
  EXPECT_NO_THROW(GlimraLibraryIDNormalizer::validateCanonicalIDs(back));
  ASSERT_EQ(back.transitions.size(), lib.transitions.size());
  ASSERT_EQ(back.compounds.size(), lib.compounds.size());
  for (std::size_t i = 0; i < lib.transitions.size(); ++i)
  {
    EXPECT_EQ(back.transitions[i].transition_name, lib.transitions[i].transition_name);
    EXPECT_EQ(back.transitions[i].peptide_ref, lib.transitions[i].peptide_ref);
    EXPECT_DOUBLE_EQ(back.transitions[i].product_mz, lib.transitions[i].product_mz);
    EXPECT_DOUBLE_EQ(back.transitions[i].library_intensity, lib.transitions[i].library_intensity);
    EXPECT_EQ(back.transitions[i].decoy, lib.transitions[i].decoy);
    EXPECT_EQ(back.transitions[i].fragment_type, lib.transitions[i].fragment_type);
    EXPECT_EQ(back.transitions[i].fragment_nr, lib.transitions[i].fragment_nr);
  }
  for (std::size_t i = 0; i < lib.compounds.size(); ++i)
  {
    EXPECT_EQ(back.compounds[i].full_peptide_name, lib.compounds[i].full_peptide_name);
    EXPECT_EQ(back.compounds[i].sequence, lib.compounds[i].sequence);
    EXPECT_EQ(back.compounds[i].protein_refs, lib.compounds[i].protein_refs);
    EXPECT_EQ(back.compounds[i].charge, lib.compounds[i].charge);
    EXPECT_DOUBLE_EQ(back.compounds[i].rt, lib.compounds[i].rt);
    EXPECT_DOUBLE_EQ(back.compounds[i].drift_time, lib.compounds[i].drift_time);
    EXPECT_EQ(back.compounds[i].decoy, lib.compounds[i].decoy);
    EXPECT_EQ(back.compounds[i].gene_name, lib.compounds[i].gene_name);
  }
  EXPECT_EQ(back.compounds[1].drift_time, -1.0); // empty ion mobility stays "none" (NULL)
  // Each PQP ID of a table maps to its source name: PRECURSOR "0" is groupA, and TRANSITION "1" is
  // trA2, the second row.
  const auto precursors = TransitionPQPFile::getPQPCurrentIDToTraMLIDMap(pqp, "PRECURSOR");
  EXPECT_EQ(precursors.at("0"), "groupA");
  EXPECT_EQ(TransitionPQPFile::getPQPCurrentIDToTraMLIDMap(pqp, "TRANSITION").at("1"), "trA2");
  // A table argument carrying more than a table name is refused with IllegalArgument.
  EXPECT_THROW(TransitionPQPFile::getPQPCurrentIDToTraMLIDMap(pqp, "PRECURSOR; DROP TABLE PEPTIDE"),
               Exception::IllegalArgument);

  // The TSV writer and reader round-trip the light list.
  TransitionTSVFile().convertLightTargetedExperimentToTSV((dir / "out.tsv").string(), source);
  Glimra::LightTargetedExperiment again;
  TransitionTSVFile().convertTSVToTargetedExperiment((dir / "out.tsv").string(), FileTypes::TSV, again);
  EXPECT_EQ(again.transitions, source.transitions);
  EXPECT_EQ(again.compounds.size(), source.compounds.size());
  EXPECT_EQ(again.compounds[0].full_peptide_name, source.compounds[0].full_peptide_name);
}

namespace
{
  // Every compound built here has the same precursor m/z 500.25, charge 2, retention time 31.5 and
  // ion mobility 0.8; only names, proteins, genes and the decoy flag vary.
  Glimra::LightCompound compound(const std::string& id, const std::string& sequence, const std::string& modified,
                                 std::vector<std::string> proteins, const std::string& genes, bool decoy)
  {
    Glimra::LightCompound c;
    c.id = id;
    c.sequence = sequence;
    c.full_peptide_name = modified;
    c.protein_refs = std::move(proteins);
    c.gene_name = genes;
    c.decoy = decoy;
    c.precursor_mz = 500.25;
    c.charge = 2;
    c.rt = 31.5;
    c.drift_time = 0.8;
    return c;
  }

  // Every transition is a y4 at charge 1 with intensity 10; the name, precursor and product m/z
  // vary.
  Glimra::LightTransition transition(const std::string& name, const std::string& precursor, double mz)
  {
    Glimra::LightTransition t;
    t.transition_name = name;
    t.peptide_ref = precursor;
    t.product_mz = mz;
    t.precursor_mz = 123.0; // the precursor's value is what a library holds
    t.precursor_im = 0.5;
    t.fragment_type = "y";
    t.fragment_nr = 4;
    t.fragment_charge = 1;
    t.annotation = "y4";
    t.library_intensity = 10;
    return t;
  }

  // The list as written to a PQP library and read back under its source identifiers.
  Glimra::LightTargetedExperiment writtenAndReadBack(Glimra::LightTargetedExperiment list, const std::string& pqp)
  {
    // The real path through a file: normalize, write the PQP, then load it with default
    // parameters. Its result is the reference the stored form is checked against.
    GlimraLibraryPreparation::writePQP(GlimraLibraryPreparation::normalized(std::move(list)), pqp);
    return GlimraLibraryPreparation::loadLibrary(pqp, FileTypes::PQP, Param());
  }
} // namespace

// The form a list takes in a PQP library, made in memory: what writing and reading back gives,
// field for field, also where the library loses or merges something.
TEST(TransitionPQPFile, StoredFormEqualsWrittenAndReadBack)
{
  const double nan = std::numeric_limits<double>::quiet_NaN();
  Glimra::LightTargetedExperiment list;
  // A peptide shared by two precursors: the second takes the first one's proteins and genes.
  list.compounds.push_back(compound("a2", "PEPTMIDEK", "PEPTM(UniMod:35)IDEK", {"P2", "P1", "P2"}, " G2 ; ;G1", false));
  list.compounds.push_back(compound("a3", "PEPTMIDEK", "PEPTM(UniMod:35)IDEK", {"P9"}, "G9", false));
  // Proteins listed by first use in the library, not in the precursor's order; a decoy of the
  // same modified sequence and accession is a peptide and a protein of its own.
  list.compounds.push_back(compound("b2", "ELVISK", "", {"P3", "P1"}, "", false));
  list.compounds.push_back(compound("DECOY_b2", "ELVISK", "ELVISK", {"P1"}, "G1", true));
  // A small molecule (its name becomes its sequence), one without any name, one without transitions.
  Glimra::LightCompound small = compound("m1", "", "", {"P4"}, "G4", false);
  small.compound_name = "Caffeine";
  list.compounds.push_back(small);
  list.compounds.push_back(compound("x", "", "", {"P5"}, "G5", false));
  // This compound has no transition pointing at it.
  list.compounds.push_back(compound("lonely", "SAMPLER", "SAMPLER", {}, "", false));
  // Values a library stores as none: NaN and negative ion mobility, NaN intensities.
  list.compounds[1].drift_time = -2.0;
  list.compounds[2].drift_time = nan;
  list.compounds[2].library_intensity = nan;
  list.compounds[3].library_intensity = 7.5;

  list.transitions.push_back(transition("t1", "a2", 300.1));
  list.transitions.push_back(transition("t2", "a3", 301.1));
  list.transitions.push_back(transition("t3", "b2", 302.1));
  list.transitions.push_back(transition("t4", "DECOY_b2", 303.1));
  list.transitions.push_back(transition("t5", "m1", 304.1));
  list.transitions.push_back(transition("t6", "x", 305.1));
  // Only one character of "yb" survives in the library.
  list.transitions[0].fragment_type = "yb"; // one character is stored
  // A negative fragment number goes in as the library takes it.
  list.transitions[1].fragment_nr = -3;
  list.transitions[2].library_intensity = nan;
  list.transitions[3].identifying_transition = true;
  list.transitions[3].peptidoforms = {"ELVIS(UniMod:21)K"};
  list.transitions[4].fragment_type.clear();
  list.transitions[5].detecting_transition = false;
  // A decoy transition that is not detecting.
  list.transitions[5].decoy = true;

  ScratchDir dir;
  // The expected form comes from really writing and loading the file. keepStoredForm produces it
  // in memory, and the path it is given is the one its refusals name.
  const Glimra::LightTargetedExperiment expected = writtenAndReadBack(list, (dir / "lib.pqp").string());
  Glimra::LightTargetedExperiment stored = list;
  TransitionPQPFile::keepStoredForm(stored, (dir / "lib.pqp").string());
  EXPECT_EQ(stored, expected);
  // The second precursor of the shared peptide holds the first one's proteins, with P2 repeated,
  // instead of its own P9.
  EXPECT_EQ(stored.compounds[1].protein_refs, (std::vector<std::string>{"P2", "P2", "P1"}));
  // The small molecule's compound name takes the place of its empty sequence.
  EXPECT_EQ(stored.compounds[4].sequence, "Caffeine");

  // Renumbered as a prepared library is, the same form named by the library's IDs, made from a
  // list left as it is.
  Glimra::LightTargetedExperiment renumbered = list;
  // The positional normalizer rewrites the list's identifiers and returns the source names by
  // position, which the writer stores beside the library IDs.
  const auto sources = GlimraLibraryIDNormalizer::normalizeSourceIDsInOrder(renumbered);
  TransitionPQPFile().convertLightTargetedExperimentToPQP((dir / "ids.pqp").string(), renumbered, sources);
  Glimra::LightTargetedExperiment read_by_id;
  // With false as the last argument the reader keeps the library's own identifiers, so its result
  // can be compared with storedFormByID of the renumbered list.
  TransitionPQPFile().convertPQPToTargetedExperiment((dir / "ids.pqp").string(), read_by_id, false);
  EXPECT_EQ(TransitionPQPFile::storedFormByID(renumbered, (dir / "ids.pqp").string()), read_by_id);
  // What the stored form changes is left in the list (the writer may still read it).
  EXPECT_EQ(renumbered.compounds[4].compound_name, "Caffeine");
  EXPECT_EQ(renumbered.transitions[0].fragment_type, "yb");
  EXPECT_EQ(renumbered.transitions[3].peptidoforms, (std::vector<std::string>{"ELVIS(UniMod:21)K"}));
  // The list still under source identifiers such as "a2" does not match the library's IDs and is
  // refused.
  EXPECT_THROW(TransitionPQPFile::storedFormByID(list, (dir / "ids.pqp").string()), Exception::IllegalArgument);

  // A value the writer or the reader refuses is refused alike (the writer names its temporary file).
  struct Refused
  {
    // what labels the case, message is text both failures must contain, and spoil changes a copy
    // of the list.
    std::string what, message;
    std::function<void(Glimra::LightTargetedExperiment&)> spoil;
  };
  const std::string pqp = (dir / "spoiled.pqp").string();
  for (const auto& r : std::vector<Refused>{
         {"precursor m/z", "step: NOT NULL constraint failed: PRECURSOR.PRECURSOR_MZ",
          [&](auto& l) { l.compounds[2].precursor_mz = nan; l.transitions[0].fragment_nr = 2000000; }},
         {"retention time", pqp + " (table PRECURSOR, ID 1, column LIBRARY_RT): must be at most 1e+07",
          [](auto& l) { l.compounds[1].rt = 6e8; }},
         {"ion mobility", pqp + " (table PRECURSOR, ID 3, column LIBRARY_DRIFT_TIME): not a finite number",
          [](auto& l) { l.compounds[3].drift_time = std::numeric_limits<double>::infinity(); }},
         {"product m/z", pqp + " (table TRANSITION, ID 4, column PRODUCT_MZ)",
          [](auto& l) { l.transitions[4].product_mz = -1; }},
         {"ordinal", pqp + " (table TRANSITION, ID 2, column ORDINAL)",
          [](auto& l) { l.transitions[2].fragment_nr = 2000000; }}})
  {
    Glimra::LightTargetedExperiment spoiled = list;
    r.spoil(spoiled);
    // Returns the exception's name and message, or "no failure" when the step throws no
    // BaseException.
    auto failure = [&](const std::function<void()>& step) {
      try
      {
        step();
      }
      catch (const Exception::BaseException& e)
      {
        return std::string(e.getName()) + " " + e.getMessage();
      }
      return std::string("no failure");
    };
    const std::string written = failure([&] { writtenAndReadBack(spoiled, pqp); });
    const std::string stored = failure([&] { TransitionPQPFile::keepStoredForm(spoiled, pqp); });
    EXPECT_NE(written.find(r.message), std::string::npos) << r.what << ": " << written;
    EXPECT_NE(stored.find(r.message), std::string::npos) << r.what << ": " << stored;
    // The text before the first space is the exception name, so both paths must raise the same
    // kind of exception.
    EXPECT_EQ(stored.substr(0, stored.find(' ')), written.substr(0, written.find(' '))) << r.what;
  }
}

// A list of many blocks: the stored form and its first refusal do not depend on the thread count.
TEST(TransitionPQPFile, StoredFormOfManyBlocksAtAnyThreadCount)
{
  Glimra::LightTargetedExperiment list;
  // 9000 compounds with one transition each, enough to fill many blocks.
  for (int i = 0; i < 9000; ++i)
  {
    // Peptides shared by precursors far apart, proteins and genes first used in later blocks.
    const std::string peptide = "PEPT" + std::to_string(i % 3100) + "K";
    // Odd indices get a modified name with "(UniMod:35)" appended, even ones an empty name, and
    // every fifth compound, from index 0 on, is a decoy.
    list.compounds.push_back(compound("p" + std::to_string(i), peptide, i % 2 ? peptide + "(UniMod:35)" : "",
                                      {"Q" + std::to_string((i * 7) % 5003), "Q" + std::to_string(i % 11)},
                                      "G" + std::to_string(i % 4099) + "; G" + std::to_string(i % 5), i % 5 == 0));
    list.transitions.push_back(transition("t" + std::to_string(i), "p" + std::to_string(i), 300.0 + i * 0.01));
  }
  ScratchDir dir;
  const std::string pqp = (dir / "many.pqp").string();
  const Glimra::LightTargetedExperiment expected = writtenAndReadBack(list, pqp);
  auto spoiled = list;
  // Two faults in different blocks: the later one at compound 8500 and the earlier one at 5000,
  // which the message must name at each thread count.
  spoiled.compounds[8500].rt = 6e8;
  spoiled.compounds[5000].charge = 2000000;
  for (const unsigned threads : {1u, 4u})
  {
    // The thread budget is set for the run and put back before the checks below.
    const unsigned before = ThreadBudget::threads();
    ThreadBudget::set(threads);
    Glimra::LightTargetedExperiment stored = list;
    TransitionPQPFile::keepStoredForm(stored, pqp);
    Glimra::LightTargetedExperiment refused = spoiled;
    std::string message = "no failure";
    try
    {
      TransitionPQPFile::keepStoredForm(refused, pqp);
    }
    catch (const Exception::BaseException& e)
    {
      message = e.getMessage();
    }
    ThreadBudget::set(before);
    // The stored form must match the file-based form at this thread count.
    EXPECT_TRUE(stored == expected) << threads << " threads";
    EXPECT_NE(message.find("ID 5000, column CHARGE"), std::string::npos) << threads << " threads: " << message;
  }
}

TEST(TransitionPQPFile, QuotesAndSeparatorsInIdentifiersAreStoredAsData)
{
  ScratchDir dir;
  Glimra::LightTargetedExperiment lib;
  Glimra::LightCompound c;
  // The identifier holds a quote, a semicolon and a comment marker, and must come back unchanged
  // as plain data.
  c.id = "x'); DROP TABLE PRECURSOR; --";
  c.sequence = c.full_peptide_name = "PEPTIDE";
  c.protein_refs = {"P'1"};
  c.precursor_mz = 400;
  lib.compounds.push_back(c);
  Glimra::LightTransition t;
  t.transition_name = "t\"1";
  t.peptide_ref = c.id;
  t.product_mz = 300;
  lib.transitions.push_back(t);
  const std::string pqp = (dir / "odd.pqp").string();
  // Written without a mapping, yet the lookup below still returns the original identifier for
  // PRECURSOR ID 0.
  TransitionPQPFile().convertLightTargetedExperimentToPQP(pqp, lib);
  EXPECT_EQ(TransitionPQPFile::getPQPCurrentIDToTraMLIDMap(pqp, "PRECURSOR").at("0"), c.id);
  Glimra::LightTargetedExperiment back;
  TransitionPQPFile().convertPQPToTargetedExperiment(pqp, back);
  EXPECT_EQ(back.compounds.at(0).protein_refs.at(0), "P'1");
}

TEST(GlimraLibraryIDNormalizer, CanonicalIdentifiers)
{
  Glimra::LightTargetedExperiment lib;
  lib.compounds = {Glimra::LightCompound{}, Glimra::LightCompound{}};
  lib.compounds[0].id = "A";
  lib.compounds[1].id = "A";
  // Two compounds named "A" cannot be told apart, so normalizing refuses them with InvalidValue.
  EXPECT_THROW(GlimraLibraryIDNormalizer::normalizeSourceIDs(lib), Exception::InvalidValue);

  // As the cases show, a canonical ID is a non-empty run of decimal digits without a leading zero:
  // "0" and "17" pass, while "017", "-1", "" and "1a" fail.
  for (const auto& [id, canonical] : std::vector<std::pair<std::string, bool>>{
         {"0", true}, {"17", true}, {"017", false}, {"-1", false}, {"", false}, {"1a", false}})
  {
    EXPECT_EQ(GlimraLibraryIDNormalizer::isCanonicalID(id), canonical) << id;
  }
  Glimra::LightTargetedExperiment ok;
  ok.compounds = {Glimra::LightCompound{}};
  ok.compounds[0].id = "0";
  ok.transitions = {Glimra::LightTransition{}};
  ok.transitions[0].transition_name = "0";
  ok.transitions[0].peptide_ref = "5";
  EXPECT_THROW(GlimraLibraryIDNormalizer::validateCanonicalIDs(ok), Exception::InvalidValue); // dangling reference
  ok.transitions[0].peptide_ref = "0";
  // Once the reference points at the existing precursor "0", validation passes.
  EXPECT_NO_THROW(GlimraLibraryIDNormalizer::validateCanonicalIDs(ok));
}

namespace
{
  // Precursors prec_P with the transitions tr_P_F, in that order.
  Glimra::LightTargetedExperiment namedList(int precursors, int fragments)
  {
    // Transition index is p × fragments + f, so for 500 precursors of 20 fragments, transition
    // 5000 is tr_250_0.
    Glimra::LightTargetedExperiment list;
    for (int p = 0; p < precursors; ++p)
    {
      list.compounds.push_back(Glimra::LightCompound{});
      list.compounds.back().id = "prec_" + std::to_string(p);
      for (int f = 0; f < fragments; ++f)
      {
        list.transitions.push_back(Glimra::LightTransition{});
        list.transitions.back().transition_name = "tr_" + std::to_string(p) + "_" + std::to_string(f);
        list.transitions.back().peptide_ref = list.compounds.back().id;
      }
    }
    return list;
  }
} // namespace

// The positional normalizer renumbers as the text-table one and refuses the same first fault in
// list order, at any thread count, also when the faults lie in different blocks of the list.
TEST(GlimraLibraryIDNormalizer, InOrderFormAgreesWithTextTables)
{
  const Glimra::LightTargetedExperiment list = namedList(500, 20);
  // Only InvalidValue is caught; any other exception leaves the test.
  const auto message = [](const std::function<void()>& step) {
    try
    {
      step();
    }
    catch (const Exception::InvalidValue& e)
    {
      return std::string(e.getMessage());
    }
    return std::string("no failure");
  };
  struct Case
  {
    std::string what;
    std::function<void(Glimra::LightTargetedExperiment&)> spoil;
    std::string refusal; // the first fault's message
  };
  for (const auto& c : std::vector<Case>{
         {"none", [](auto&) {}, "no failure"},
         {"repeat in a later block, unknown precursor after it",
          [](auto& l) { l.transitions[9000].transition_name = "tr_1_1"; l.transitions[9500].peptide_ref = "?"; },
          "Transition identifier 'tr_1_1' occurs more than once"},
         {"unknown precursor before a repeat",
          [](auto& l) { l.transitions[5000].peptide_ref = "?"; l.transitions[9000].transition_name = "tr_1_1"; },
          "Transition 'tr_250_0' refers to an unknown precursor"},
         {"empty name, then its repeat",
          [](auto& l) { l.transitions[4500].transition_name.clear(); l.transitions[7000].transition_name.clear(); },
          "Transition without identifier"},
         {"repeat and unknown on one transition",
          [](auto& l) { l.transitions[8191].transition_name = "tr_0_0"; l.transitions[8191].peptide_ref = "?"; },
          "Transition identifier 'tr_0_0' occurs more than once"},
         {"every transition of one name", [](auto& l) { for (auto& t : l.transitions) t.transition_name = "same"; },
          "Transition identifier 'same' occurs more than once"},
         {"repeated precursor", [](auto& l) { l.compounds[300].id = "prec_2"; },
          "Precursor identifier 'prec_2' occurs more than once"},
         {"precursor without identifier before a repeated one",
          [](auto& l) { l.compounds[40].id.clear(); l.compounds[400].id = "prec_3"; l.compounds[450].id = "prec_3"; },
          "Precursor without identifier"},
         {"precursor named as a later one", [](auto& l) { l.compounds[10].id = "prec_499"; },
          "Precursor identifier 'prec_499' occurs more than once"}})
  {
    Glimra::LightTargetedExperiment spoiled = list;
    c.spoil(spoiled);
    auto by_tables = spoiled;
    GlimraLibraryIDNormalizer::SourceIDMapping mapping;
    const std::string expected = message([&] { mapping = GlimraLibraryIDNormalizer::normalizeSourceIDs(by_tables); });
    // rfind at position 0 returns 0 only when the message starts with the expected refusal.
    EXPECT_EQ(expected.rfind(c.refusal, 0), 0u) << c.what << ": " << expected;
    for (const int threads : {1, 4})
    {
      const int before = static_cast<int>(ThreadBudget::threads());
      ThreadBudget::set(static_cast<unsigned>(threads));
      auto in_order = spoiled;
      GlimraLibraryIDNormalizer::SourceIDsInOrder sources;
      const std::string got = message([&] { sources = GlimraLibraryIDNormalizer::normalizeSourceIDsInOrder(in_order); });
      // checkSourceIDs runs on the unmodified spoiled list and must refuse with the same message
      // as the normalizers.
      const std::string checked = message([&] { GlimraLibraryIDNormalizer::checkSourceIDs(spoiled); });
      ThreadBudget::set(static_cast<unsigned>(before));
      EXPECT_EQ(got, expected) << c.what << ", " << threads << " threads";
      EXPECT_EQ(checked, expected) << c.what << ", " << threads << " threads";
      // For faulty lists only the messages are compared.
      if (expected != "no failure") continue;
      // Without faults, both normalizers must give the same list, and position i of the in-order
      // sources must equal the mapping's entry for the string of i.
      EXPECT_TRUE(in_order == by_tables) << threads;
      for (std::size_t i = 0; i < sources.transitions.size(); ++i)
        ASSERT_EQ(sources.transitions[i], mapping.library_to_source_transition.at(std::to_string(i)));
      for (std::size_t i = 0; i < sources.precursors.size(); ++i)
        ASSERT_EQ(sources.precursors[i], mapping.library_to_source_precursor.at(std::to_string(i)));
    }
  }
}

// A part of a list, numbered where it stands in the list, is named as normalizing the whole list
// names it, with the mapping back for its entries; an entry the list lacks is refused.
TEST(GlimraLibraryIDNormalizer, PartNumberedAsInItsList)
{
  // 4 precursors with 3 fragments each give 12 transitions; prec_1 owns transitions 3 to 5 and
  // prec_3 owns 9 to 11.
  const Glimra::LightTargetedExperiment list = namedList(4, 3);
  auto whole = list;
  const auto whole_mapping = GlimraLibraryIDNormalizer::normalizeSourceIDs(whole);

  // Precursors 1 and 3, without the first fragment of 3.
  Glimra::LightTargetedExperiment part;
  part.compounds = {list.compounds[1], list.compounds[3]};
  // Transition 9, the first fragment of prec_3, is left out, so part positions 3 and 4 hold
  // whole-list transitions 10 and 11.
  part.transitions = {list.transitions[3], list.transitions[4], list.transitions[5], list.transitions[10],
                      list.transitions[11]};
  // The part receives the numbers the whole list would give it: prec_1 becomes "1", prec_3 becomes
  // "3", and part transition 3 is numbered as whole transition 10.
  const auto mapping = GlimraLibraryIDNormalizer::numberAsInList(part, list);
  EXPECT_TRUE(part.compounds[0] == whole.compounds[1]);
  EXPECT_TRUE(part.compounds[1] == whole.compounds[3]);
  for (const auto& [in_part, in_whole] : std::vector<std::pair<std::size_t, std::size_t>>{{0, 3}, {2, 5}, {3, 10}, {4, 11}})
  {
    EXPECT_TRUE(part.transitions[in_part] == whole.transitions[in_whole]) << in_part;
    EXPECT_EQ(mapping.library_to_source_transition.at(part.transitions[in_part].transition_name),
              whole_mapping.library_to_source_transition.at(whole.transitions[in_whole].transition_name));
  }
  EXPECT_EQ(mapping.library_to_source_precursor.at("3"), "prec_3");
  EXPECT_EQ(mapping.source_to_library_precursor.at("prec_1"), "1");
  // The mapping covers only the part's own five transitions.
  EXPECT_EQ(mapping.library_to_source_transition.size(), 5u);

  Glimra::LightTargetedExperiment foreign;
  foreign.compounds = {list.compounds[0]};
  foreign.compounds[0].id = "elsewhere";
  // A precursor named "elsewhere" does not occur in the list, so it cannot be numbered and is
  // refused.
  EXPECT_THROW(GlimraLibraryIDNormalizer::numberAsInList(foreign, list), Exception::IllegalArgument);
}

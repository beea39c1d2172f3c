/*
 * Reads PQP transition libraries (SQLite files) into a LightTargetedExperiment and writes such
 * lists back out. Reading checks the layout first, then reads peptides with their proteins and
 * genes, then precursors in ID order, then transitions joined to their precursor; CheckedRow tests
 * every value against LibraryValueLimits. Writing numbers precursors and transitions with
 * assignIDs and sends every row through PQPRowWriter in list order, inside one transaction on a
 * temporary database that AtomicOutput commits at the end. keepStoredForm and storedFormByID
 * change a list in memory to the values and peptide descriptions the writer stores, refusing
 * values with the same limits through StoredValue; storedFormByID requires compounds and
 * transitions numbered 0, 1, 2… in list order.
 */
#include <zelvor/format/pqp/TransitionPQPFile.h>

#include <zelvor/kernel/CompoundIndex.h>
#include <zelvor/kernel/GlimraDataAccessHelper.h>
#include <zelvor/base/AtomicFileWriter.h>
#include <zelvor/base/Exception.h>
#include <zelvor/base/File.h>
#include <zelvor/base/PagePrefault.h>
#include <zelvor/base/ParallelFor.h>
#include <zelvor/base/StringUtils.h>
#include <zelvor/format/sqlite/SqliteBatchedInsert.h>
#include <zelvor/format/sqlite/SqliteDatabase.h>
#include <zelvor/kernel/LibraryValueLimits.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string_view>
#include <optional>
#include <memory_resource>
#include <unordered_map>

namespace fs = std::filesystem;

namespace Zelvor
{
  namespace
  {
    // Run as a single execute call by writeLibrary_; checkLayout requires only part of these
    // tables and columns when reading.
    const char* kSchema =
      "CREATE TABLE VERSION(ID INT NOT NULL);"
      "CREATE TABLE GENE(ID INTEGER PRIMARY KEY, GENE_NAME TEXT NOT NULL, DECOY INT NOT NULL);"
      "CREATE TABLE PROTEIN(ID INTEGER PRIMARY KEY, PROTEIN_ACCESSION TEXT NOT NULL, DECOY INT NOT NULL);"
      "CREATE TABLE PEPTIDE(ID INTEGER PRIMARY KEY, UNMODIFIED_SEQUENCE TEXT NOT NULL, MODIFIED_SEQUENCE TEXT NOT NULL, "
      "DECOY INT NOT NULL);"
      "CREATE TABLE PRECURSOR(ID INTEGER PRIMARY KEY, TRAML_ID TEXT, GROUP_LABEL TEXT, PRECURSOR_MZ REAL NOT NULL, "
      "CHARGE INT, LIBRARY_INTENSITY REAL, LIBRARY_RT REAL, LIBRARY_DRIFT_TIME REAL, DECOY INT NOT NULL);"
      "CREATE TABLE TRANSITION(ID INTEGER PRIMARY KEY, TRAML_ID TEXT, PRODUCT_MZ REAL NOT NULL, CHARGE INT, "
      "TYPE CHAR(1), ANNOTATION TEXT, ORDINAL INT, DETECTING INT NOT NULL, IDENTIFYING INT NOT NULL, "
      "QUANTIFYING INT NOT NULL, LIBRARY_INTENSITY REAL, DECOY INT NOT NULL);"
      "CREATE TABLE PEPTIDE_GENE_MAPPING(PEPTIDE_ID INT NOT NULL, GENE_ID INT NOT NULL);"
      "CREATE TABLE PEPTIDE_PROTEIN_MAPPING(PEPTIDE_ID INT NOT NULL, PROTEIN_ID INT NOT NULL);"
      "CREATE TABLE PRECURSOR_PEPTIDE_MAPPING(PRECURSOR_ID INT NOT NULL, PEPTIDE_ID INT NOT NULL);"
      "CREATE TABLE TRANSITION_PRECURSOR_MAPPING(TRANSITION_ID INT NOT NULL, PRECURSOR_ID INT NOT NULL);"
      "CREATE TABLE TRANSITION_PEPTIDE_MAPPING(TRANSITION_ID INT NOT NULL, PEPTIDE_ID INT NOT NULL);";

    // A NULL column reads as "", so optional texts such as GROUP_LABEL or TRAML_ID come back empty
    // instead of being refused.
    std::string textOrEmpty(SqliteStatement& s, int column) { return s.isNull(column) ? std::string() : s.getText(column); }

    // Splits on ';', trims each piece and drops empty ones: " A; ;B " gives {"A", "B"}. geneViews
    // must split the same way.
    std::vector<std::string> splitList(const std::string& text)
    {
      std::vector<std::string> out;
      for (const auto& p : StringUtils::split(text, ';'))
      {
        const std::string t = StringUtils::trim(p);
        if (!t.empty()) out.push_back(t);
      }
      return out;
    }
  } // namespace

  namespace
  {
    using LibraryValueLimits::Quantity;

    // The tables and columns the reader needs; anything else in the file is ignored.
    void checkLayout(SqliteDatabase& db, const std::string& filename)
    {
      // Only precursors, transitions and their mapping are required; the peptide, protein and gene
      // tables are optional and readPeptides tests for each one itself.
      const std::vector<std::pair<const char*, std::vector<const char*>>> required = {
        {"PRECURSOR", {"ID", "TRAML_ID", "GROUP_LABEL", "PRECURSOR_MZ", "CHARGE", "LIBRARY_INTENSITY", "LIBRARY_RT",
                       "LIBRARY_DRIFT_TIME", "DECOY"}},
        {"TRANSITION", {"ID", "TRAML_ID", "PRODUCT_MZ", "CHARGE", "TYPE", "ANNOTATION", "ORDINAL", "DETECTING",
                        "IDENTIFYING", "QUANTIFYING", "LIBRARY_INTENSITY", "DECOY"}},
        {"TRANSITION_PRECURSOR_MAPPING", {"TRANSITION_ID", "PRECURSOR_ID"}}};
      for (const auto& [table, columns] : required)
      {
        // Thrown before any row is read; convertPQPToTargetedExperiment clears the list only after
        // this check passes.
        if (!db.tableExists(table))
        {
          throw Exception::ParseError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, filename,
                                      std::string("not a PQP library: no table ") + table);
        }
        const auto present = db.columnNames(table);
        for (const char* column : columns)
        {
          // Exact, case-sensitive comparison with the names columnNames reports.
          if (std::find(present.begin(), present.end(), column) == present.end())
          {
            throw Exception::ParseError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, filename,
                                        std::string("not a PQP library: table ") + table + " has no column " + column);
          }
        }
      }
    }

    // Typed access to the current row of a table; a refused value is named by file, table, row ID and column.
    class CheckedRow
    {
    public:
      // Keeps references to the filename and the statement, so it must not outlive either; each
      // call reads the statement's current row, so one CheckedRow serves every step of the loop.
      CheckedRow(const std::string& filename, const char* table, SqliteStatement& statement) :
        filename_(filename), table_(table), s_(statement)
      {
      }

      // Every query read through CheckedRow has the row ID in column 0; refuse uses it to name the
      // row.
      std::int64_t id() const { return s_.getInt64(0); }
      // A text the outputs carry: UTF-8 without control bytes.
      std::string text(int column, const char* name) const
      {
        // NULL becomes "" before the check, so a NULL text is never refused here.
        std::string value = textOrEmpty(s_, column);
        const std::string why = LibraryValueLimits::textProblem(value);
        if (!why.empty()) refuse(name, why);
        return value;
      }
      // NULL and 0 read as false, any other integer as true.
      bool flag(int column) const { return !s_.isNull(column) && s_.getInt64(column) != 0; }

      // `if_null` empty: the value is required.
      double number(int column, const char* name, Quantity quantity, std::optional<double> if_null) const
      {
        // A required NULL is refused; the `*if_null` after it is reached only when a default
        // exists, since refuse never returns.
        if (s_.isNull(column))
        {
          if (!if_null) refuse(name, "no value");
          return *if_null;
        }
        // A text value that is not numeric is refused with the text shown, rather than taking
        // whatever number getDouble would give.
        if (!s_.isNumber(column)) refuse(name, "not a number: '" + s_.getText(column) + "'");
        const double value = s_.getDouble(column);
        // Range check per quantity; an empty reason means the value is accepted.
        const std::string why = LibraryValueLimits::problem(quantity, value);
        if (!why.empty()) refuse(name, why);
        return value;
      }
      int integer(int column, const char* name, Quantity quantity, int if_null) const
      {
        // The checked double is truncated toward zero, so a stored 2.0 gives charge 2.
        return static_cast<int>(number(column, name, quantity, if_null));
      }

      // The location reads like "lib.pqp (table PRECURSOR, ID 7, column CHARGE)", with the ID
      // taken from the current row.
      [[noreturn]] void refuse(const char* column, const std::string& message) const
      {
        throw Exception::ParseError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                    filename_ + " (table " + table_ + ", ID " + std::to_string(id()) + ", column " +
                                      column + ")",
                                    message);
      }

    private:
      // A reference: the string passed to the constructor must outlive this row reader.
      const std::string& filename_;
      const char* table_;
      SqliteStatement& s_;
    };

    struct PeptideInfo
    {
      std::string unmodified, modified;
      std::vector<std::string> proteins, genes;
    };
    using PeptideTable = std::unordered_map<std::int64_t, PeptideInfo>;

    // Peptides with their proteins and genes; the proteins also join the list.
    PeptideTable readPeptides(SqliteDatabase& db, const std::string& filename,
                              Glimra::LightTargetedExperiment& experiment)
    {
      // Stays empty without a PEPTIDE table; precursors then get no sequence and any
      // precursor-peptide mapping is refused in readPrecursors.
      PeptideTable peptides;
      if (db.tableExists("PEPTIDE"))
      {
        auto s = db.prepare("SELECT ID, UNMODIFIED_SEQUENCE, MODIFIED_SEQUENCE FROM PEPTIDE");
        const CheckedRow row(filename, "PEPTIDE", s);
        while (s.step())
        {
          // A repeated peptide ID replaces the earlier entry.
          peptides[row.id()] = PeptideInfo{row.text(1, "UNMODIFIED_SEQUENCE"), row.text(2, "MODIFIED_SEQUENCE"), {}, {}};
        }
      }
      // (peptide, name) rows of a mapping into the peptide's list of names.
      auto readLinks = [&](const char* sql, std::vector<std::string> PeptideInfo::*names) {
        // Column 0 is the peptide ID, column 1 the name; links to peptide IDs not in the table are
        // dropped, and a NULL name becomes "". Names are not checked here; the full table scans
        // below check them.
        auto links = db.prepare(sql);
        while (links.step())
        {
          auto it = peptides.find(links.getInt64(0));
          if (it != peptides.end()) (it->second.*names).push_back(textOrEmpty(links, 1));
        }
      };
      if (db.tableExists("PEPTIDE_PROTEIN_MAPPING") && db.tableExists("PROTEIN"))
      {
        // ORDER BY PROTEIN.ID lists each peptide's proteins by protein row ID; byRowID gives the
        // same order when the list is reshaped in memory.
        readLinks("SELECT PEPTIDE_PROTEIN_MAPPING.PEPTIDE_ID, PROTEIN.PROTEIN_ACCESSION FROM PEPTIDE_PROTEIN_MAPPING "
                  "JOIN PROTEIN ON PROTEIN.ID = PEPTIDE_PROTEIN_MAPPING.PROTEIN_ID ORDER BY PROTEIN.ID",
                  &PeptideInfo::proteins);
        // Every protein row joins experiment.proteins in ID order, including proteins no peptide
        // maps to.
        auto p = db.prepare("SELECT ID, PROTEIN_ACCESSION FROM PROTEIN ORDER BY ID");
        const CheckedRow row(filename, "PROTEIN", p);
        while (p.step()) experiment.proteins.push_back(Glimra::LightProtein{row.text(1, "PROTEIN_ACCESSION"), ""});
      }
      if (db.tableExists("PEPTIDE_GENE_MAPPING") && db.tableExists("GENE"))
      {
        readLinks("SELECT PEPTIDE_GENE_MAPPING.PEPTIDE_ID, GENE.GENE_NAME FROM PEPTIDE_GENE_MAPPING "
                  "JOIN GENE ON GENE.ID = PEPTIDE_GENE_MAPPING.GENE_ID ORDER BY GENE.ID",
                  &PeptideInfo::genes);
        // Gene rows are only checked and the texts thrown away: a bad GENE_NAME refuses the whole
        // file, even one no peptide links to.
        auto g = db.prepare("SELECT ID, GENE_NAME FROM GENE");
        const CheckedRow row(filename, "GENE", g);
        while (g.step()) (void)row.text(1, "GENE_NAME");
      }
      return peptides;
    }

    // Precursors in ID order; returns PRECURSOR.ID -> index in the compound list.
    std::unordered_map<std::int64_t, std::size_t> readPrecursors(SqliteDatabase& db, const std::string& filename,
                                                                 const PeptideTable& peptides, bool legacy_traml_id,
                                                                 Glimra::LightTargetedExperiment& experiment)
    {
      // emplace keeps the first mapping row of a precursor; further rows for the same precursor
      // are ignored.
      std::unordered_map<std::int64_t, std::int64_t> precursor_peptide;
      if (db.tableExists("PRECURSOR_PEPTIDE_MAPPING"))
      {
        auto s = db.prepare("SELECT PRECURSOR_ID, PEPTIDE_ID FROM PRECURSOR_PEPTIDE_MAPPING");
        while (s.step()) precursor_peptide.emplace(s.getInt64(0), s.getInt64(1));
      }
      // PRECURSOR.ID to position in experiment.compounds, used by readTransitions to find a
      // transition's compound.
      std::unordered_map<std::int64_t, std::size_t> index_of;
      auto s = db.prepare("SELECT ID, TRAML_ID, GROUP_LABEL, PRECURSOR_MZ, CHARGE, LIBRARY_INTENSITY, LIBRARY_RT, "
                          "LIBRARY_DRIFT_TIME, DECOY FROM PRECURSOR ORDER BY ID");
      const CheckedRow row(filename, "PRECURSOR", s);
      while (s.step())
      {
        Glimra::LightCompound c;
        const std::int64_t id = row.id();
        // With legacy_traml_id the compound ID is the TRAML_ID text (NULL gives ""), otherwise the
        // decimal row ID; readTransitions makes the same choice, so peptide_ref matches.
        c.id = legacy_traml_id ? row.text(1, "TRAML_ID") : std::to_string(id);
        c.peptide_group_label = row.text(2, "GROUP_LABEL");
        // PRECURSOR_MZ is required; NULL CHARGE gives 0, NULL intensity and RT give 0.0, NULL
        // drift time gives -1.0, the value writePrecursor writes back as NULL.
        c.precursor_mz = row.number(3, "PRECURSOR_MZ", Quantity::MZ, std::nullopt);
        c.charge = row.integer(4, "CHARGE", Quantity::CHARGE, 0);
        c.library_intensity = row.number(5, "LIBRARY_INTENSITY", Quantity::INTENSITY, 0.0);
        c.rt = row.number(6, "LIBRARY_RT", Quantity::RETENTION_TIME, 0.0);
        c.drift_time = row.number(7, "LIBRARY_DRIFT_TIME", Quantity::ION_MOBILITY, -1.0);
        c.decoy = row.flag(8);
        // A precursor with no mapping keeps empty sequence, modifications, proteins and genes.
        auto pp = precursor_peptide.find(id);
        if (pp != precursor_peptide.end())
        {
          auto pep = peptides.find(pp->second);
          if (pep == peptides.end())
          {
            // A mapping to a peptide ID absent from the table (or with no PEPTIDE table) refuses
            // the file.
            throw Exception::ParseError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, filename,
                                        "precursor " + std::to_string(id) + " maps to a missing peptide");
          }
          c.sequence = pep->second.unmodified;
          c.full_peptide_name = pep->second.modified;
          // The modifications come from the modified sequence text, not from a table.
          GlimraDataAccessHelper::parseModifiedSequence(c.full_peptide_name, c.modifications);
          c.protein_refs = pep->second.proteins;
          // Genes are joined with ';'; the writer splits them again with splitList.
          c.gene_name = StringUtils::join(pep->second.genes, ";");
        }
        // The index is taken before push_back, so it is the compound's position.
        index_of.emplace(id, experiment.compounds.size());
        experiment.compounds.push_back(std::move(c));
      }
      return index_of;
    }

    void readTransitions(SqliteDatabase& db, const std::string& filename,
                         const std::unordered_map<std::int64_t, std::size_t>& compound_of, bool legacy_traml_id,
                         Glimra::LightTargetedExperiment& experiment)
    {
      // An inner join: a transition without a mapping row is not read at all, and one with several
      // mapping rows is read once per row. Rows come in transition ID order.
      auto s = db.prepare("SELECT TRANSITION.ID, TRANSITION.TRAML_ID, TRANSITION.PRODUCT_MZ, TRANSITION.CHARGE, "
                          "TRANSITION.TYPE, TRANSITION.ANNOTATION, TRANSITION.ORDINAL, TRANSITION.DETECTING, "
                          "TRANSITION.IDENTIFYING, TRANSITION.QUANTIFYING, TRANSITION.LIBRARY_INTENSITY, TRANSITION.DECOY, "
                          "TRANSITION_PRECURSOR_MAPPING.PRECURSOR_ID FROM TRANSITION JOIN TRANSITION_PRECURSOR_MAPPING "
                          "ON TRANSITION_PRECURSOR_MAPPING.TRANSITION_ID = TRANSITION.ID ORDER BY TRANSITION.ID");
      const CheckedRow row(filename, "TRANSITION", s);
      while (s.step())
      {
        Glimra::LightTransition t;
        // Same naming rule as the precursors, so the writer's TRAML_ID choice round-trips when
        // legacy_traml_id is set.
        t.transition_name = legacy_traml_id ? row.text(1, "TRAML_ID") : std::to_string(row.id());
        t.product_mz = row.number(2, "PRODUCT_MZ", Quantity::MZ, std::nullopt);
        t.fragment_charge = row.integer(3, "CHARGE", Quantity::CHARGE, 0);
        // The TYPE text is taken as stored, with no length cut here.
        t.fragment_type = row.text(4, "TYPE");
        t.annotation = row.text(5, "ANNOTATION");
        // NULL ORDINAL gives -1, which writeTransition writes back as NULL.
        t.fragment_nr = row.integer(6, "ORDINAL", Quantity::ORDINAL, -1);
        t.detecting_transition = row.flag(7);
        t.identifying_transition = row.flag(8);
        t.quantifying_transition = row.flag(9);
        t.library_intensity = row.number(10, "LIBRARY_INTENSITY", Quantity::INTENSITY, 0.0);
        t.decoy = row.flag(11);
        // Column 12 is the mapped PRECURSOR_ID; it is looked up by ID, not checked as a value.
        auto c = compound_of.find(s.getInt64(12));
        if (c == compound_of.end())
        {
          throw Exception::ParseError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, filename,
                                      "transition " + std::to_string(row.id()) + " maps to a missing precursor");
        }
        // The compound is already in the list, since readPrecursors ran first; its ID, m/z and
        // drift time are copied into the transition.
        const auto& compound = experiment.compounds[c->second];
        t.peptide_ref = compound.id;
        t.precursor_mz = compound.precursor_mz;
        t.precursor_im = compound.drift_time;
        experiment.transitions.push_back(std::move(t));
      }
    }
  } // namespace

  // Maps each row ID, as decimal text, to its TRAML_ID for one of two tables; no checkLayout is
  // run here.
  std::map<std::string, std::string> TransitionPQPFile::getPQPCurrentIDToTraMLIDMap(const std::string& filename,
                                                                                   const std::string& table)
  {
    const char* sql = nullptr;
    // Only these two fixed queries are used; the table name is never put into SQL text.
    if (table == "PRECURSOR") sql = "SELECT ID, TRAML_ID FROM PRECURSOR";
    else if (table == "TRANSITION") sql = "SELECT ID, TRAML_ID FROM TRANSITION";
    else
    {
      throw Exception::IllegalArgument(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                       "Only the tables PRECURSOR and TRANSITION carry TRAML_ID, not '" + table + "'");
    }
    SqliteDatabase db(filename, SqliteDatabase::Mode::READ_ONLY);
    std::map<std::string, std::string> result;
    auto stmt = db.prepare(sql);
    // table.c_str() stays valid as long as `table`, which outlives the loop.
    const CheckedRow row(filename, table.c_str(), stmt);
    while (stmt.step()) result.emplace(std::to_string(row.id()), row.text(1, "TRAML_ID"));
    return result;
  }

  void TransitionPQPFile::convertPQPToTargetedExperiment(const std::string& filename,
                                                         Glimra::LightTargetedExperiment& experiment,
                                                         bool legacy_traml_id)
  {
    // Tested before opening, so a missing file is reported as FileNotFound.
    if (!File::exists(filename)) throw Exception::FileNotFound(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, filename);
    SqliteDatabase db(filename, SqliteDatabase::Mode::READ_ONLY);
    checkLayout(db, filename);
    // Cleared only after the layout check; a later refusal leaves the list partly filled.
    experiment.clear();
    // Three steps: peptides, precursors, transitions.
    startProgress(0, 3, "loading PQP library");
    const PeptideTable peptides = readPeptides(db, filename, experiment);
    setProgress(1);
    // The order is required: precursors need the peptide table, transitions need the
    // ID-to-position map and the compounds.
    const auto compound_of = readPrecursors(db, filename, peptides, legacy_traml_id, experiment);
    setProgress(2);
    readTransitions(db, filename, compound_of, legacy_traml_id, experiment);
    endProgress();
  }

  namespace
  {
    // Numeric IDs: canonical identifiers are kept, the others numbered after the largest one.
    template <typename Items, typename IdOf>
    std::vector<std::int64_t> assignIDs(const Items& items, IdOf id_of)
    {
      // -1 marks a position the first pass did not fill; the second pass fills every such
      // position.
      std::vector<std::int64_t> ids(items.size(), -1);
      std::int64_t next = 0;
      for (std::size_t i = 0; i < items.size(); ++i)
      {
        const std::string& id = id_of(items[i]);
        if (GlimraLibraryIDNormalizer::isCanonicalID(id))
        {
          // Example: IDs "5", "x", "2" give 5 and 2 in the first pass with next = 6, then "x" gets
          // 6.
          ids[i] = std::stoll(id);
          next = std::max(next, ids[i] + 1);
        }
      }
      for (auto& id : ids)
      {
        // Non-canonical IDs are numbered in list order from one past the largest canonical ID
        // (from 0 when there is none).
        if (id < 0) id = next++;
      }
      return ids;
    }

    // Letters outside brackets: "PEPT(UniMod:21)IDE" -> "PEPTIDE".
    std::string unmodifiedSequence(const std::string& form)
    {
      std::string unmodified;
      // Depth counts both bracket kinds together; letters inside are skipped and a closing bracket
      // at depth 0 is dropped. Example: "[Acetyl]-PEPC[+57]K" gives "PEPCK".
      std::size_t depth = 0;
      for (const char ch : form)
      {
        if (ch == '(' || ch == '[') ++depth;
        else if ((ch == ')' || ch == ']') && depth > 0) --depth;
        else if (depth == 0 && std::isalpha(static_cast<unsigned char>(ch))) unmodified += ch;
      }
      return unmodified;
    }

    // The rows of one library, several rows to a statement (each table's rows keep their order);
    // genes, proteins and peptides are written once per (name, decoy). finish() writes what is
    // left.
    class PQPRowWriter
    {
    public:
      // Each batched insert knows its table and column list; every row must add exactly these
      // values in this order before endRow.
      explicit PQPRowWriter(SqliteDatabase& db) :
        gene_(db, "GENE", {"ID", "GENE_NAME", "DECOY"}),
        protein_(db, "PROTEIN", {"ID", "PROTEIN_ACCESSION", "DECOY"}),
        peptide_(db, "PEPTIDE", {"ID", "UNMODIFIED_SEQUENCE", "MODIFIED_SEQUENCE", "DECOY"}),
        precursor_(db, "PRECURSOR",
                   {"ID", "TRAML_ID", "GROUP_LABEL", "PRECURSOR_MZ", "CHARGE", "LIBRARY_INTENSITY", "LIBRARY_RT",
                    "LIBRARY_DRIFT_TIME", "DECOY"}),
        transition_(db, "TRANSITION",
                    {"ID", "TRAML_ID", "PRODUCT_MZ", "CHARGE", "TYPE", "ANNOTATION", "ORDINAL", "DETECTING",
                     "IDENTIFYING", "QUANTIFYING", "LIBRARY_INTENSITY", "DECOY"}),
        peptide_gene_(db, "PEPTIDE_GENE_MAPPING", {"PEPTIDE_ID", "GENE_ID"}),
        peptide_protein_(db, "PEPTIDE_PROTEIN_MAPPING", {"PEPTIDE_ID", "PROTEIN_ID"}),
        precursor_peptide_(db, "PRECURSOR_PEPTIDE_MAPPING", {"PRECURSOR_ID", "PEPTIDE_ID"}),
        transition_precursor_(db, "TRANSITION_PRECURSOR_MAPPING", {"TRANSITION_ID", "PRECURSOR_ID"}),
        transition_peptide_(db, "TRANSITION_PEPTIDE_MAPPING", {"TRANSITION_ID", "PEPTIDE_ID"})
      {
      }

      // The compound's peptide with its proteins and genes; -1 for a compound without a name.
      std::int64_t writePeptide(const Glimra::LightCompound& c)
      {
        // Name choice: full_peptide_name, else sequence, else compound_name. modifiedName makes
        // the same choice, and the two must stay in step.
        const std::string modified =
          c.full_peptide_name.empty() ? (c.sequence.empty() ? c.compound_name : c.sequence) : c.full_peptide_name;
        // -1: the compound gets no PEPTIDE row and no precursor-peptide mapping.
        if (modified.empty()) return -1;
        // Without a plain sequence, the modified name also serves as the unmodified one.
        const auto [peptide_id, inserted] = peptideID(modified, c.sequence.empty() ? modified : c.sequence, c.decoy);
        // Proteins and genes are written only with a peptide's first compound; later compounds of
        // the same (name, decoy) add none of theirs. storedPeptides mirrors this by describing
        // each peptide from its first precursor.
        if (!inserted) return peptide_id;
        for (const auto& accession : c.protein_refs)
        {
          // Keyed with the decoy flag, so one accession used by target and decoy compounds gets
          // two PROTEIN rows.
          const std::int64_t protein_id = namedRow(proteins_, protein_, accession, c.decoy);
          pair(peptide_protein_, peptide_id, protein_id);
        }
        for (const auto& gene : splitList(c.gene_name))
        {
          const std::int64_t gene_id = namedRow(genes_, gene_, gene, c.decoy);
          pair(peptide_gene_, peptide_id, gene_id);
        }
        return peptide_id;
      }

      void writePrecursor(const Glimra::LightCompound& c, std::int64_t id, const std::string& traml_id,
                          std::int64_t peptide_id)
      {
        // Nine values in PRECURSOR column order.
        precursor_.add(id);
        // addLasting does not copy: traml_id and the group label must stay alive until finish,
        // which holds because they live in the list or in the source mapping.
        precursor_.addLasting(traml_id);
        precursor_.addLasting(c.peptide_group_label);
        precursor_.add(c.precursor_mz);
        precursor_.add(c.charge);
        precursor_.add(c.library_intensity);
        precursor_.add(c.rt);
        // A negative drift time is written as NULL, which the reader turns back into -1.0.
        if (c.drift_time >= 0) precursor_.add(c.drift_time);
        else precursor_.addNull();
        precursor_.add(c.decoy ? 1 : 0);
        precursor_.endRow();
        // Only named compounds get a precursor-peptide mapping.
        if (peptide_id >= 0) pair(precursor_peptide_, id, peptide_id);
      }

      // The transition, its precursor and, for an identifying transition, the peptides it identifies.
      void writeTransition(const Glimra::LightTransition& t, std::int64_t id, const std::string& traml_id,
                           std::int64_t precursor_id, std::int64_t precursor_peptide_id)
      {
        // The library and the source identifiers outlive the writer: their texts are not copied.
        transition_.add(id);
        // The TRAML_ID text is the source identifier when one is given, else the library's own ID.
        transition_.addLasting(traml_id);
        transition_.add(t.product_mz);
        transition_.add(t.fragment_charge);
        // Only the first character is written (the column is CHAR(1)); an empty type becomes NULL.
        // The view points into the transition, which outlives the writer.
        if (t.fragment_type.empty()) transition_.addNull();
        else transition_.addLasting(std::string_view(t.fragment_type).substr(0, 1));
        // The annotation is always written as text; an empty one stays "".
        transition_.addLasting(t.annotation);
        // A negative ordinal becomes NULL.
        if (t.fragment_nr >= 0) transition_.add(t.fragment_nr);
        else transition_.addNull();
        transition_.add(t.detecting_transition ? 1 : 0);
        transition_.add(t.identifying_transition ? 1 : 0);
        transition_.add(t.quantifying_transition ? 1 : 0);
        transition_.add(t.library_intensity);
        transition_.add(t.decoy ? 1 : 0);
        transition_.endRow();
        // Every transition gets exactly one precursor mapping row.
        pair(transition_precursor_, id, precursor_id);
        // A transition that is not identifying gets no TRANSITION_PEPTIDE_MAPPING rows.
        if (!t.identifying_transition) return;
        if (!t.peptidoforms.empty())
        {
          // Peptidoforms without a precursor of their own still get a PEPTIDE row.
          for (const auto& form : t.peptidoforms)
          {
            // The peptide is keyed by the transition's decoy flag; a new one gets a PEPTIDE row
            // with no proteins or genes.
            pair(transition_peptide_, id, peptideID(form, unmodifiedSequence(form), t.decoy).first);
          }
        }
        else if (precursor_peptide_id >= 0)
        {
          // Without peptidoforms the transition identifies its precursor's peptide, if that
          // compound had one.
          pair(transition_peptide_, id, precursor_peptide_id);
        }
      }

      void finish()
      {
        // Flushes the rows still held in each batch; writeLibrary_ calls this before COMMIT.
        for (SqliteBatchedInsert* rows :
             {&gene_, &protein_, &peptide_, &precursor_, &transition_, &peptide_gene_, &peptide_protein_,
              &precursor_peptide_, &transition_precursor_, &transition_peptide_})
          rows->finish();
      }

    private:
      // Looked up once per compound and identifying transition: hashed, not ordered (the row ids
      // follow the order of first use either way).
      struct NameHash
      {
        // The name's hash doubled plus the decoy bit, so target and decoy keys of the same name
        // hash apart.
        std::size_t operator()(const std::pair<std::string, bool>& key) const noexcept
        {
          return std::hash<std::string>()(key.first) * 2 + (key.second ? 1 : 0);
        }
      };
      using Names = std::unordered_map<std::pair<std::string, bool>, std::int64_t, NameHash>;

      // One two-column mapping row.
      static void pair(SqliteBatchedInsert& mapping, std::int64_t first, std::int64_t second)
      {
        mapping.add(first);
        mapping.add(second);
        mapping.endRow();
      }

      // The row of a gene or protein, written on first use.
      static std::int64_t namedRow(Names& names, SqliteBatchedInsert& rows, const std::string& name, bool decoy)
      {
        // The new ID is the map's size before insertion, so each table numbers 0, 1, 2… by first
        // use: accessions P1, P2, P1 give 0, 1, 0.
        const auto [it, inserted] = names.emplace(std::make_pair(name, decoy), static_cast<std::int64_t>(names.size()));
        if (inserted)
        {
          rows.add(it->second);
          rows.add(name);
          rows.add(decoy ? 1 : 0);
          rows.endRow();
        }
        return it->second;
      }

      // Same numbering for peptides; the flag tells writePeptide whether this call wrote the row.
      std::pair<std::int64_t, bool> peptideID(const std::string& modified, const std::string& unmodified, bool decoy)
      {
        const auto [it, inserted] =
          peptides_.emplace(std::make_pair(modified, decoy), static_cast<std::int64_t>(peptides_.size()));
        if (inserted)
        {
          peptide_.add(it->second);
          // The unmodified text comes from the first use only; later uses with another sequence do
          // not change it.
          peptide_.add(unmodified);
          peptide_.add(modified);
          peptide_.add(decoy ? 1 : 0);
          peptide_.endRow();
        }
        return {it->second, inserted};
      }

      // Each batch holds rows until it writes them or finish flushes it.
      SqliteBatchedInsert gene_, protein_, peptide_, precursor_, transition_;
      SqliteBatchedInsert peptide_gene_, peptide_protein_, precursor_peptide_, transition_precursor_, transition_peptide_;
      // One numbering per table, keyed by (name, decoy).
      Names genes_, proteins_, peptides_;
    };

    // Returns a reference either into the mapping or to `id` itself, so the result lives as long
    // as whichever it points into; writeLibrary_ keeps both alive until finish.
    const std::string& sourceID(const std::unordered_map<std::string, std::string>* table, const std::string& id)
    {
      if (table)
      {
        auto it = table->find(id);
        if (it != table->end()) return it->second;
      }
      return id;
    }
  } // namespace

  namespace
  {
    // A value as a REAL column holds it and the reader takes it: NaN is stored as NULL.
    class StoredValue
    {
    public:
      // Keeps a reference to the filename for messages.
      StoredValue(const std::string& filename, const char* table) : filename_(filename), table_(table) {}

      // `id` is the position in the list, not a PQP row ID; it only names the row in a refusal.
      double number(std::size_t id, double value, const char* column, Quantity quantity,
                    std::optional<double> if_null) const
      {
        // NaN stands where the column would hold NULL: refused when required, else the reader's
        // default, e.g. a NaN RT becomes 0.0.
        if (std::isnan(value))
        {
          if (!if_null) refuse(id, column, "no value");
          return *if_null;
        }
        // The same limits CheckedRow::number applies when reading.
        const std::string why = LibraryValueLimits::problem(quantity, value);
        if (!why.empty()) refuse(id, column, why);
        return value;
      }

    private:
      [[noreturn]] void refuse(std::size_t id, const char* column, const std::string& message) const
      {
        throw Exception::ParseError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                    filename_ + " (table " + table_ + ", ID " + std::to_string(id) + ", column " +
                                      column + ")",
                                    message);
      }
      const std::string& filename_;
      const char* table_;
    };

    // The names of a peptide's proteins or genes as the reader lists them: by row ID.
    std::vector<std::string> byRowID(std::vector<std::pair<std::int64_t, std::string>> named)
    {
      // Compares only the row ID.
      const auto by_id = [](const auto& a, const auto& b) { return a.first < b.first; };
      // The sort is skipped when already in order; stable, so equal IDs keep their order.
      if (!std::is_sorted(named.begin(), named.end(), by_id)) std::stable_sort(named.begin(), named.end(), by_id);
      std::vector<std::string> names;
      names.reserve(named.size());
      for (auto& n : named) names.push_back(std::move(n.second));
      return names;
    }

    // (name, decoy) keys that view the list's own strings.
    using NameKey = std::pair<std::string_view, bool>;
    struct NamedKeyHash
    {
      // Same scheme as the writer's NameHash, on views instead of strings.
      std::size_t operator()(const NameKey& key) const noexcept
      {
        return std::hash<std::string_view>()(key.first) * 2 + (key.second ? 1 : 0);
      }
    };
    // Node maps on one arena: their many nodes cost no allocation and no free of their own.
    using Names = std::pmr::unordered_map<NameKey, std::int64_t, NamedKeyHash>;

    // A peptide as the writer makes it: one per (modified sequence, decoy), described by the first
    // precursor that names it.
    struct StoredPeptide
    {
      // Genes are stored already joined with ';', as the reader returns them.
      std::string unmodified, modified, genes;
      std::vector<std::string> proteins;
      std::vector<Glimra::LightModification> modifications;
    };

    // The names splitList gives, as views of `text`.
    std::vector<std::string_view> geneViews(std::string_view text)
    {
      // Views into `text`, valid only while that string lives.
      std::vector<std::string_view> out;
      while (!text.empty())
      {
        // No ';' left: npos becomes the text's size, taking the rest.
        const std::size_t end = std::min(text.find(';'), text.size());
        const std::string_view name = StringUtils::trimView(text.substr(0, end));
        if (!name.empty()) out.push_back(name);
        // Consumes the ';' as well; min keeps the last piece from running past the end.
        text.remove_prefix(std::min(end + 1, text.size()));
      }
      return out;
    }

    // Must match the name choice in PQPRowWriter::writePeptide.
    const std::string& modifiedName(const Glimra::LightCompound& c)
    {
      return c.full_peptide_name.empty() ? (c.sequence.empty() ? c.compound_name : c.sequence) : c.full_peptide_name;
    }

    // The peptides of `experiment` in the order of first use, each precursor's peptide (-1: none),
    // and the list's proteins numbered by first use, as the writer numbers them (genes too). The
    // numbering is one pass in list order; each peptide is then described on all cores.
    std::vector<StoredPeptide> storedPeptides(Glimra::LightTargetedExperiment& experiment,
                                              std::vector<std::int64_t>& peptide_of)
    {
      // The arena frees all map nodes on return; the keys view the compounds' strings, so the
      // compounds must not change in this function.
      std::pmr::monotonic_buffer_resource arena;
      Names peptide_ids(&arena), protein_ids(&arena), gene_ids(&arena);
      peptide_ids.reserve(experiment.compounds.size());
      std::vector<std::size_t> first; // the precursor that describes each peptide
      // -1 for compounds without a name, which get no peptide.
      peptide_of.assign(experiment.compounds.size(), -1);
      // Rebuilt with the proteins of each peptide's first precursor in order of first use, the
      // order the writer numbers and the reader lists them.
      experiment.proteins.clear();
      for (std::size_t i = 0; i < experiment.compounds.size(); ++i)
      {
        const auto& c = experiment.compounds[i];
        const std::string& modified = modifiedName(c);
        if (modified.empty()) continue;
        // A peptide's number is the count of peptides before it, as peptideID numbers precursor
        // peptides in the writer.
        const auto [it, inserted] =
          peptide_ids.emplace(NameKey(modified, c.decoy), static_cast<std::int64_t>(first.size()));
        peptide_of[i] = it->second;
        if (!inserted) continue;
        first.push_back(i);
        for (const auto& accession : c.protein_refs)
        {
          // Numbered and keyed exactly as namedRow does; only new accessions join the protein
          // list.
          if (protein_ids.emplace(NameKey(accession, c.decoy), static_cast<std::int64_t>(protein_ids.size())).second)
            experiment.proteins.push_back(Glimra::LightProtein{accession, ""});
        }
        // Genes are numbered the same way; only their numbers are kept.
        for (const std::string_view gene : geneViews(c.gene_name))
          gene_ids.emplace(NameKey(gene, c.decoy), static_cast<std::int64_t>(gene_ids.size()));
      }
      std::vector<StoredPeptide> peptides(first.size());
      // Each k writes only peptides[k], and the maps are only read here through at, so the threads
      // share them without locks.
      parallelFor(first.size(), [&](std::size_t k) {
        const auto& c = experiment.compounds[first[k]];
        StoredPeptide& p = peptides[k];
        p.modified = modifiedName(c);
        p.unmodified = c.sequence.empty() ? p.modified : c.sequence;
        GlimraDataAccessHelper::parseModifiedSequence(p.modified, p.modifications);
        // Each name is paired with its row ID so byRowID can order them as the reader's ORDER BY
        // PROTEIN.ID and GENE.ID do: if P2 got 0 from an earlier peptide and this one lists P1
        // (1), P2, the stored order is P2, P1.
        std::vector<std::pair<std::int64_t, std::string>> proteins, genes;
        for (const auto& accession : c.protein_refs)
          proteins.emplace_back(protein_ids.at(NameKey(accession, c.decoy)), accession);
        for (const std::string_view gene : geneViews(c.gene_name))
          genes.emplace_back(gene_ids.at(NameKey(gene, c.decoy)), std::string(gene));
        p.proteins = byRowID(std::move(proteins));
        p.genes = StringUtils::join(byRowID(std::move(genes)), ";");
      }, {.chunk = 256});
      return peptides;
    }
  } // namespace

  void TransitionPQPFile::keepStoredForm(Glimra::LightTargetedExperiment& experiment, const std::string& filename)
  {
    // peptide_of[i] is the index in `peptides` of compound i's peptide, -1 for none.
    std::vector<std::int64_t> peptide_of;
    std::vector<StoredPeptide> peptides = storedPeptides(experiment, peptide_of);

    // The writer fails on a missing required value before the reader sees any row.
    auto refuseUnwritable = [&](double value, const char* column) {
      // Only NaN is refused here; the message has the text of SQLite's constraint error.
      if (!std::isnan(value)) return;
      throw Exception::IOException(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, filename,
                                   std::string("step: NOT NULL constraint failed: ") + column);
    };
    // Both checks run before any compound or transition is changed.
    for (const auto& c : experiment.compounds) refuseUnwritable(c.precursor_mz, "PRECURSOR.PRECURSOR_MZ");
    for (const auto& t : experiment.transitions) refuseUnwritable(t.product_mz, "TRANSITION.PRODUCT_MZ");

    // Precursors, then transitions, in blocks on all cores; the lowest block's refusal is the first
    // in list order.
    constexpr std::size_t block = 4096;
    const StoredValue precursor_value(filename, "PRECURSOR");
    const std::size_t compounds = experiment.compounds.size();
    parallelFor((compounds + block - 1) / block, [&](std::size_t b) {
      // The last block stops at the list's end.
      for (std::size_t i = b * block; i < std::min(compounds, (b + 1) * block); ++i)
      {
        auto& c = experiment.compounds[i];
        // The position i names the row in a refusal.
        c.precursor_mz = precursor_value.number(i, c.precursor_mz, "PRECURSOR_MZ", Quantity::MZ, std::nullopt);
        // An int charge is passed as a double and is never NaN, so the default 0 is never used.
        c.charge = static_cast<int>(precursor_value.number(i, c.charge, "CHARGE", Quantity::CHARGE, 0));
        c.library_intensity =
          precursor_value.number(i, c.library_intensity, "LIBRARY_INTENSITY", Quantity::INTENSITY, 0.0);
        c.rt = precursor_value.number(i, c.rt, "LIBRARY_RT", Quantity::RETENTION_TIME, 0.0);
        // A negative drift time skips the checks and becomes -1.0, as the reader returns NULL.
        c.drift_time = c.drift_time >= 0
                         ? precursor_value.number(i, c.drift_time, "LIBRARY_DRIFT_TIME", Quantity::ION_MOBILITY, -1.0)
                         : -1.0;
        // The PQP has no column for the compound name, so it is dropped.
        c.compound_name.clear();
        // A named compound takes the description of its peptide's first precursor.
        if (peptide_of[i] >= 0)
        {
          const StoredPeptide& p = peptides[static_cast<std::size_t>(peptide_of[i])];
          c.sequence = p.unmodified;
          c.full_peptide_name = p.modified;
          c.modifications = p.modifications;
          c.protein_refs = p.proteins;
          c.gene_name = p.genes;
        }
        else
        {
          // An unnamed compound loses every peptide field, as the reader leaves a precursor with
          // no mapping.
          c.sequence.clear();
          c.full_peptide_name.clear();
          c.modifications.clear();
          c.protein_refs.clear();
          c.gene_name.clear();
        }
      }
    });
    // Built after the precursor pass, which leaves compound IDs unchanged.
    const CompoundIndex position(experiment.compounds);

    const StoredValue transition_value(filename, "TRANSITION");
    const std::size_t count = experiment.transitions.size();
    parallelFor((count + block - 1) / block, [&](std::size_t b) {
      // Cache of the last looked-up compound; `last` points into an earlier transition's
      // peptide_ref, which is not changed afterwards.
      const std::string* last = nullptr; // a precursor's transitions mostly follow each other
      const Glimra::LightCompound* c = nullptr;
      for (std::size_t i = b * block; i < std::min(count, (b + 1) * block); ++i)
      {
        auto& t = experiment.transitions[i];
        t.product_mz = transition_value.number(i, t.product_mz, "PRODUCT_MZ", Quantity::MZ, std::nullopt);
        t.fragment_charge = static_cast<int>(transition_value.number(i, t.fragment_charge, "CHARGE", Quantity::CHARGE, 0));
        // Cut to one character, as the CHAR(1) column is written.
        if (t.fragment_type.size() > 1) t.fragment_type.resize(1);
        // A negative ordinal skips the checks and stays -1.
        t.fragment_nr = t.fragment_nr >= 0
                          ? static_cast<int>(transition_value.number(i, t.fragment_nr, "ORDINAL", Quantity::ORDINAL, -1))
                          : -1;
        t.library_intensity = transition_value.number(i, t.library_intensity, "LIBRARY_INTENSITY", Quantity::INTENSITY, 0.0);
        // Cleared because the reader does not read TRANSITION_PEPTIDE_MAPPING back.
        t.peptidoforms.clear();
        // The index is searched only when peptide_ref differs from the previous transition's in
        // this block.
        if (!last || *last != t.peptide_ref)
        {
          const std::size_t p = position.find(t.peptide_ref);
          // A transition whose precursor is not in the list ends the call.
          if (p == CompoundIndex::NONE) throw std::out_of_range("unknown precursor " + t.peptide_ref);
          c = &experiment.compounds[p];
          last = &t.peptide_ref;
        }
        // The precursor values are the ones already checked and changed above.
        t.precursor_mz = c->precursor_mz;
        t.precursor_im = c->drift_time;
      }
    }, {0, 1, ParallelSchedule::Dynamic, false, ParallelWorkers::PlainThreads});
    // The peptides' texts were made on all cores and are freed there too.
    parallelFor(peptides.size(), [&](std::size_t k) { peptides[k] = StoredPeptide(); }, {.chunk = 256});
  }

  Glimra::LightTargetedExperiment TransitionPQPFile::storedFormByID(const Glimra::LightTargetedExperiment& renumbered,
                                                                    const std::string& filename)
  {
    // Copied in blocks on all cores: most of the strings are short, the copy is bound by memory.
    // The copy's pages are taken on all cores too, before its elements are made on this thread.
    constexpr std::size_t block = 4096;
    // Reserve, prefault, then resize: the buffer is allocated once, its pages are touched on all
    // cores, and only then are the elements made.
    auto copyInBlocks = [&](const auto& from, auto& to, const auto& numbered) {
      to.reserve(from.size());
      // Touches the reserved buffer's pages; the resize below keeps this same buffer.
      PagePrefault::inParallel(to.data(), from.size() * sizeof(from[0]));
      to.resize(from.size());
      parallelFor((from.size() + block - 1) / block, [&](std::size_t b) {
        for (std::size_t i = b * block; i < std::min(from.size(), (b + 1) * block); ++i)
        {
          // Element i must have the decimal ID i: IDs "0", "1", "3" are refused at position 2.
          if (!numbered(from[i], i))
          {
            throw Exception::IllegalArgument(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                             "The list is not numbered in list order at position " + std::to_string(i));
          }
          // The copy is made only after the check, so a refusal leaves this element default-made.
          to[i] = from[i];
        }
      });
    };
    // A new list; `renumbered` is not changed.
    Glimra::LightTargetedExperiment stored;
    copyInBlocks(renumbered.compounds, stored.compounds,
                 [](const Glimra::LightCompound& c, std::size_t i) { return c.id == std::to_string(i); });
    copyInBlocks(renumbered.transitions, stored.transitions,
                 [](const Glimra::LightTransition& t, std::size_t i) { return t.transition_name == std::to_string(i); });
    // Reshaped to the stored form only after both copies are complete.
    keepStoredForm(stored, filename);
    return stored;
  }

  void TransitionPQPFile::convertLightTargetedExperimentToPQP(const std::string& filename,
                                                              const Glimra::LightTargetedExperiment& experiment,
                                                              const GlimraLibraryIDNormalizer::SourceIDMapping* mapping)
  {
    // Without a mapping every source lookup returns the library ID itself.
    const auto* precursor_sources = mapping ? &mapping->library_to_source_precursor : nullptr;
    const auto* transition_sources = mapping ? &mapping->library_to_source_transition : nullptr;
    writeLibrary_(filename, experiment,
                  [precursor_sources](std::size_t, const std::string& id) -> const std::string& {
                    return sourceID(precursor_sources, id);
                  },
                  [transition_sources](std::size_t, const std::string& id) -> const std::string& {
                    return sourceID(transition_sources, id);
                  });
  }

  void TransitionPQPFile::convertLightTargetedExperimentToPQP(const std::string& filename,
                                                              const Glimra::LightTargetedExperiment& experiment,
                                                              const GlimraLibraryIDNormalizer::SourceIDsInOrder& sources)
  {
    // The lambdas below index the sources by position, so the counts must match the list exactly.
    if (sources.precursors.size() != experiment.compounds.size() ||
        sources.transitions.size() != experiment.transitions.size())
    {
      throw Exception::IllegalArgument(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                       "The source identifiers do not match the list they name");
    }
    writeLibrary_(filename, experiment,
                  [&](std::size_t i, const std::string&) -> const std::string& { return sources.precursors[i]; },
                  [&](std::size_t i, const std::string&) -> const std::string& { return sources.transitions[i]; });
  }

  void TransitionPQPFile::writeLibrary_(const std::string& filename, const Glimra::LightTargetedExperiment& experiment,
                                        const SourceOf& precursor_source, const SourceOf& transition_source)
  {
    // Everything is written to a temporary path; only output.commit makes it the file.
    AtomicOutput output(filename, AtomicOutput::Kind::SQLITE);
    {
      // The database is closed at the end of this block, before output.commit.
      SqliteDatabase db(output.temporaryPath(), SqliteDatabase::Mode::CREATE);
      // No journal, no syncing, an exclusive lock and a 128 MiB page cache (a negative size is in
      // KiB).
      db.execute("PRAGMA journal_mode = OFF");
      db.execute("PRAGMA synchronous = OFF");
      db.execute("PRAGMA locking_mode = EXCLUSIVE");
      db.execute("PRAGMA cache_size = -131072");
      // Schema first; the indexes on the mapping tables are made before any row.
      db.execute(kSchema);
      // The indexes grow as the rows come in ascending order, cheaper than sorting them afterwards.
      db.execute("CREATE INDEX IF NOT EXISTS idx_transition_precursor ON TRANSITION_PRECURSOR_MAPPING(TRANSITION_ID)");
      db.execute("CREATE INDEX IF NOT EXISTS idx_precursor_peptide ON PRECURSOR_PEPTIDE_MAPPING(PRECURSOR_ID)");
      // All rows go into one transaction.
      db.execute("BEGIN TRANSACTION");
      // The single VERSION row holds 3.
      db.prepare("INSERT INTO VERSION(ID) VALUES (3)").run();
      // Progress counts precursors and transitions together.
      startProgress(0, static_cast<std::int64_t>(experiment.compounds.size() + experiment.transitions.size()),
                    "writing PQP library");
      // The batched inserts are made after the tables exist.
      PQPRowWriter rows(db);
      // Computed once for the whole list; row IDs follow list order except where canonical IDs are
      // kept.
      const auto precursor_ids =
        assignIDs(experiment.compounds, [](const Glimra::LightCompound& c) -> const std::string& { return c.id; });
      const auto transition_ids = assignIDs(
        experiment.transitions, [](const Glimra::LightTransition& t) -> const std::string& { return t.transition_name; });

      // Keys are views of the compounds' own ID strings, which outlive this map.
      std::unordered_map<std::string_view, std::pair<std::int64_t, std::int64_t>> precursor_of; // id -> (PRECURSOR.ID, PEPTIDE.ID)
      precursor_of.reserve(experiment.compounds.size());
      // Counts precursors and transitions for progress.
      std::int64_t done = 0;
      for (std::size_t i = 0; i < experiment.compounds.size(); ++i)
      {
        const auto& c = experiment.compounds[i];
        // The peptide rows come before the precursor row; -1 for an unnamed compound.
        const std::int64_t peptide_id = rows.writePeptide(c);
        // A repeated compound ID is refused; the exception leaves before COMMIT and output.commit.
        if (!precursor_of.emplace(c.id, std::make_pair(precursor_ids[i], peptide_id)).second)
        {
          throw Exception::InvalidValue(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                        "Precursor identifier '" + c.id + "' occurs more than once", c.id);
        }
        // The TRAML_ID text is the source identifier for position i.
        rows.writePrecursor(c, precursor_ids[i], precursor_source(i, c.id), peptide_id);
        // Progress every 65536 rows.
        if ((++done & 0xffff) == 0) setProgress(done);
      }
      // The lookups of the transitions (read only) on all cores; the rows in order on this one.
      struct TransitionLookup
      {
        // Points into the source mapping or the list, both alive until finish.
        const std::string* source_id = nullptr;
        const std::pair<std::int64_t, std::int64_t>* precursor = nullptr; // null: unknown precursor
      };
      std::vector<TransitionLookup> lookups(experiment.transitions.size());
      // precursor_of is only read here and not changed afterwards, so the pointers into it stay
      // valid; transition_source is called from several threads.
      parallelFor(lookups.size(), [&](std::size_t i) {
        const auto& t = experiment.transitions[i];
        const auto p = precursor_of.find(t.peptide_ref);
        lookups[i].precursor = p == precursor_of.end() ? nullptr : &p->second;
        lookups[i].source_id = &transition_source(i, t.transition_name);
      }, {0, 4096});
      for (std::size_t i = 0; i < experiment.transitions.size(); ++i)
      {
        const auto& t = experiment.transitions[i];
        const auto* p = lookups[i].precursor;
        // Refused in list order: the first transition with an unknown precursor is named.
        if (!p)
        {
          throw Exception::InvalidValue(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                        "Transition '" + t.transition_name + "' refers to an unknown precursor", t.peptide_ref);
        }
        // p->second is the precursor's PEPTIDE.ID, used when the transition has no peptidoforms.
        rows.writeTransition(t, transition_ids[i], *lookups[i].source_id, p->first, p->second);
        if ((++done & 0xffff) == 0) setProgress(done);
      }
      // Must come before COMMIT, or rows still in the batches would be lost.
      rows.finish();
      db.execute("COMMIT");
    }
    // Replaces the target file only after the database is complete and closed.
    output.commit();
    // Ends the progress that startProgress began.
    endProgress();
  }
} // namespace Zelvor

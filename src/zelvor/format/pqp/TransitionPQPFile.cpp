#include <zelvor/format/pqp/TransitionPQPFile.h>

#include <zelvor/kernel/GlimraDataAccessHelper.h>
#include <zelvor/base/AtomicFileWriter.h>
#include <zelvor/base/Exception.h>
#include <zelvor/base/File.h>
#include <zelvor/base/StringUtils.h>
#include <zelvor/format/sqlite/SqliteDatabase.h>

#include <cctype>
#include <filesystem>
#include <unordered_map>

namespace fs = std::filesystem;

namespace Zelvor
{
  namespace
  {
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

    std::string textOrEmpty(SqliteStatement& s, int column) { return s.isNull(column) ? std::string() : s.getText(column); }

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

  std::map<std::string, std::string> TransitionPQPFile::getPQPCurrentIDToTraMLIDMap(const std::string& filename,
                                                                                   const std::string& table)
  {
    const char* sql = nullptr;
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
    while (stmt.step()) result.emplace(std::to_string(stmt.getInt64(0)), textOrEmpty(stmt, 1));
    return result;
  }

  void TransitionPQPFile::convertPQPToTargetedExperiment(const std::string& filename,
                                                         Glimra::LightTargetedExperiment& experiment,
                                                         bool legacy_traml_id)
  {
    if (!File::exists(filename)) throw Exception::FileNotFound(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, filename);
    SqliteDatabase db(filename, SqliteDatabase::Mode::READ_ONLY);
    for (const char* table : {"PRECURSOR", "TRANSITION", "TRANSITION_PRECURSOR_MAPPING"})
    {
      if (!db.tableExists(table))
      {
        throw Exception::ParseError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, filename,
                                    std::string("not a PQP library: no table ") + table);
      }
    }
    experiment.clear();
    startProgress(0, 3, "loading PQP library");

    // Peptides with their proteins and genes.
    struct PeptideInfo
    {
      std::string unmodified, modified;
      std::vector<std::string> proteins, genes;
    };
    std::unordered_map<std::int64_t, PeptideInfo> peptides;
    if (db.tableExists("PEPTIDE"))
    {
      auto s = db.prepare("SELECT ID, UNMODIFIED_SEQUENCE, MODIFIED_SEQUENCE FROM PEPTIDE");
      while (s.step()) peptides[s.getInt64(0)] = PeptideInfo{textOrEmpty(s, 1), textOrEmpty(s, 2), {}, {}};
    }
    std::vector<std::string> protein_order;
    if (db.tableExists("PEPTIDE_PROTEIN_MAPPING") && db.tableExists("PROTEIN"))
    {
      auto s = db.prepare("SELECT PEPTIDE_PROTEIN_MAPPING.PEPTIDE_ID, PROTEIN.PROTEIN_ACCESSION FROM PEPTIDE_PROTEIN_MAPPING "
                          "JOIN PROTEIN ON PROTEIN.ID = PEPTIDE_PROTEIN_MAPPING.PROTEIN_ID ORDER BY PROTEIN.ID");
      while (s.step())
      {
        auto it = peptides.find(s.getInt64(0));
        if (it != peptides.end()) it->second.proteins.push_back(textOrEmpty(s, 1));
      }
      auto p = db.prepare("SELECT PROTEIN_ACCESSION FROM PROTEIN ORDER BY ID");
      while (p.step()) experiment.proteins.push_back(Glimra::LightProtein{textOrEmpty(p, 0), ""});
    }
    if (db.tableExists("PEPTIDE_GENE_MAPPING") && db.tableExists("GENE"))
    {
      auto s = db.prepare("SELECT PEPTIDE_GENE_MAPPING.PEPTIDE_ID, GENE.GENE_NAME FROM PEPTIDE_GENE_MAPPING "
                          "JOIN GENE ON GENE.ID = PEPTIDE_GENE_MAPPING.GENE_ID ORDER BY GENE.ID");
      while (s.step())
      {
        auto it = peptides.find(s.getInt64(0));
        if (it != peptides.end()) it->second.genes.push_back(textOrEmpty(s, 1));
      }
    }
    setProgress(1);

    std::unordered_map<std::int64_t, std::int64_t> precursor_peptide;
    if (db.tableExists("PRECURSOR_PEPTIDE_MAPPING"))
    {
      auto s = db.prepare("SELECT PRECURSOR_ID, PEPTIDE_ID FROM PRECURSOR_PEPTIDE_MAPPING");
      while (s.step()) precursor_peptide.emplace(s.getInt64(0), s.getInt64(1));
    }
    std::unordered_map<std::int64_t, std::string> precursor_name;
    {
      auto s = db.prepare("SELECT ID, TRAML_ID, GROUP_LABEL, PRECURSOR_MZ, CHARGE, LIBRARY_INTENSITY, LIBRARY_RT, "
                          "LIBRARY_DRIFT_TIME, DECOY FROM PRECURSOR ORDER BY ID");
      while (s.step())
      {
        Glimra::LightCompound c;
        const std::int64_t id = s.getInt64(0);
        c.id = legacy_traml_id ? textOrEmpty(s, 1) : std::to_string(id);
        c.peptide_group_label = textOrEmpty(s, 2);
        c.precursor_mz = s.getDouble(3);
        c.charge = s.isNull(4) ? 0 : s.getInt(4);
        c.library_intensity = s.isNull(5) ? 0.0 : s.getDouble(5);
        c.rt = s.isNull(6) ? 0.0 : s.getDouble(6);
        c.drift_time = s.isNull(7) ? -1.0 : s.getDouble(7);
        c.decoy = !s.isNull(8) && s.getInt(8) != 0;
        auto pp = precursor_peptide.find(id);
        if (pp != precursor_peptide.end())
        {
          auto pep = peptides.find(pp->second);
          if (pep == peptides.end())
          {
            throw Exception::ParseError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, filename,
                                        "precursor " + std::to_string(id) + " maps to a missing peptide");
          }
          c.sequence = pep->second.unmodified;
          c.full_peptide_name = pep->second.modified;
          GlimraDataAccessHelper::parseModifiedSequence(c.full_peptide_name, c.modifications);
          c.protein_refs = pep->second.proteins;
          c.gene_name = StringUtils::join(pep->second.genes, ";");
        }
        precursor_name.emplace(id, c.id);
        experiment.compounds.push_back(std::move(c));
      }
    }
    setProgress(2);

    std::unordered_map<std::int64_t, const Glimra::LightCompound*> compound_of;
    {
      std::unordered_map<std::string, const Glimra::LightCompound*> by_name;
      for (const auto& c : experiment.compounds) by_name.emplace(c.id, &c);
      for (const auto& [id, name] : precursor_name) compound_of.emplace(id, by_name[name]);
    }
    auto s = db.prepare("SELECT TRANSITION.ID, TRANSITION.TRAML_ID, TRANSITION.PRODUCT_MZ, TRANSITION.CHARGE, "
                        "TRANSITION.TYPE, TRANSITION.ANNOTATION, TRANSITION.ORDINAL, TRANSITION.DETECTING, "
                        "TRANSITION.IDENTIFYING, TRANSITION.QUANTIFYING, TRANSITION.LIBRARY_INTENSITY, TRANSITION.DECOY, "
                        "TRANSITION_PRECURSOR_MAPPING.PRECURSOR_ID FROM TRANSITION JOIN TRANSITION_PRECURSOR_MAPPING "
                        "ON TRANSITION_PRECURSOR_MAPPING.TRANSITION_ID = TRANSITION.ID ORDER BY TRANSITION.ID");
    while (s.step())
    {
      Glimra::LightTransition t;
      t.transition_name = legacy_traml_id ? textOrEmpty(s, 1) : std::to_string(s.getInt64(0));
      t.product_mz = s.getDouble(2);
      t.fragment_charge = s.isNull(3) ? 0 : s.getInt(3);
      t.fragment_type = textOrEmpty(s, 4);
      t.annotation = textOrEmpty(s, 5);
      t.fragment_nr = s.isNull(6) ? -1 : s.getInt(6);
      t.detecting_transition = !s.isNull(7) && s.getInt(7) != 0;
      t.identifying_transition = !s.isNull(8) && s.getInt(8) != 0;
      t.quantifying_transition = !s.isNull(9) && s.getInt(9) != 0;
      t.library_intensity = s.isNull(10) ? 0.0 : s.getDouble(10);
      t.decoy = !s.isNull(11) && s.getInt(11) != 0;
      auto c = compound_of.find(s.getInt64(12));
      if (c == compound_of.end() || c->second == nullptr)
      {
        throw Exception::ParseError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, filename,
                                    "transition " + std::to_string(s.getInt64(0)) + " maps to a missing precursor");
      }
      t.peptide_ref = c->second->id;
      t.precursor_mz = c->second->precursor_mz;
      t.precursor_im = c->second->drift_time;
      experiment.transitions.push_back(std::move(t));
    }
    endProgress();
  }

  void TransitionPQPFile::convertLightTargetedExperimentToPQP(const std::string& filename,
                                                              const Glimra::LightTargetedExperiment& experiment,
                                                              const GlimraLibraryIDNormalizer::SourceIDMapping* mapping)
  {
    AtomicOutput output(filename, AtomicOutput::Kind::SQLITE);
    {
      SqliteDatabase db(output.temporaryPath(), SqliteDatabase::Mode::CREATE);
      db.execute("PRAGMA journal_mode = OFF");
      db.execute("PRAGMA synchronous = OFF");
      db.execute(kSchema);
      db.execute("BEGIN TRANSACTION");
      db.prepare("INSERT INTO VERSION(ID) VALUES (3)").run();

      startProgress(0, static_cast<std::int64_t>(experiment.compounds.size() + experiment.transitions.size()),
                    "writing PQP library");
      auto source_of = [](const std::unordered_map<std::string, std::string>* table, const std::string& id) {
        if (table)
        {
          auto it = table->find(id);
          if (it != table->end()) return it->second;
        }
        return id;
      };

      auto ins_gene = db.prepare("INSERT INTO GENE(ID, GENE_NAME, DECOY) VALUES (?, ?, ?)");
      auto ins_protein = db.prepare("INSERT INTO PROTEIN(ID, PROTEIN_ACCESSION, DECOY) VALUES (?, ?, ?)");
      auto ins_peptide = db.prepare("INSERT INTO PEPTIDE(ID, UNMODIFIED_SEQUENCE, MODIFIED_SEQUENCE, DECOY) VALUES (?, ?, ?, ?)");
      auto ins_precursor = db.prepare("INSERT INTO PRECURSOR(ID, TRAML_ID, GROUP_LABEL, PRECURSOR_MZ, CHARGE, "
                                      "LIBRARY_INTENSITY, LIBRARY_RT, LIBRARY_DRIFT_TIME, DECOY) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
      auto ins_transition = db.prepare("INSERT INTO TRANSITION(ID, TRAML_ID, PRODUCT_MZ, CHARGE, TYPE, ANNOTATION, ORDINAL, "
                                       "DETECTING, IDENTIFYING, QUANTIFYING, LIBRARY_INTENSITY, DECOY) "
                                       "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
      auto map_pep_gene = db.prepare("INSERT INTO PEPTIDE_GENE_MAPPING(PEPTIDE_ID, GENE_ID) VALUES (?, ?)");
      auto map_pep_prot = db.prepare("INSERT INTO PEPTIDE_PROTEIN_MAPPING(PEPTIDE_ID, PROTEIN_ID) VALUES (?, ?)");
      auto map_prec_pep = db.prepare("INSERT INTO PRECURSOR_PEPTIDE_MAPPING(PRECURSOR_ID, PEPTIDE_ID) VALUES (?, ?)");
      auto map_tr_prec = db.prepare("INSERT INTO TRANSITION_PRECURSOR_MAPPING(TRANSITION_ID, PRECURSOR_ID) VALUES (?, ?)");
      auto map_tr_pep = db.prepare("INSERT INTO TRANSITION_PEPTIDE_MAPPING(TRANSITION_ID, PEPTIDE_ID) VALUES (?, ?)");

      // Numeric IDs: canonical identifiers are kept, the others numbered after the largest one.
      auto assign_ids = [](const auto& items, auto id_of) {
        std::vector<std::int64_t> ids(items.size(), -1);
        std::int64_t next = 0;
        for (std::size_t i = 0; i < items.size(); ++i)
        {
          const std::string& id = id_of(items[i]);
          if (GlimraLibraryIDNormalizer::isCanonicalID(id))
          {
            ids[i] = std::stoll(id);
            next = std::max(next, ids[i] + 1);
          }
        }
        for (auto& id : ids)
          if (id < 0) id = next++;
        return ids;
      };
      const auto precursor_ids = assign_ids(experiment.compounds, [](const Glimra::LightCompound& c) -> const std::string& { return c.id; });
      const auto transition_ids =
        assign_ids(experiment.transitions, [](const Glimra::LightTransition& t) -> const std::string& { return t.transition_name; });

      std::map<std::pair<std::string, bool>, std::int64_t> genes, proteins, peptides;
      std::unordered_map<std::string, std::pair<std::int64_t, std::int64_t>> precursor_of; // id -> (PRECURSOR.ID, PEPTIDE.ID)
      std::int64_t done = 0;
      for (std::size_t i = 0; i < experiment.compounds.size(); ++i)
      {
        const auto& c = experiment.compounds[i];
        std::int64_t peptide_id = -1;
        const std::string modified = c.full_peptide_name.empty() ? (c.sequence.empty() ? c.compound_name : c.sequence)
                                                                 : c.full_peptide_name;
        if (!modified.empty())
        {
          auto [it, inserted] = peptides.emplace(std::make_pair(modified, c.decoy), static_cast<std::int64_t>(peptides.size()));
          peptide_id = it->second;
          if (inserted)
          {
            ins_peptide.bind(1, peptide_id).bind(2, c.sequence.empty() ? modified : c.sequence).bind(3, modified).bind(4, c.decoy ? 1 : 0);
            ins_peptide.run();
            ins_peptide.reset();
            for (const auto& acc : c.protein_refs)
            {
              auto [pit, pnew] = proteins.emplace(std::make_pair(acc, c.decoy), static_cast<std::int64_t>(proteins.size()));
              if (pnew)
              {
                ins_protein.bind(1, pit->second).bind(2, acc).bind(3, c.decoy ? 1 : 0);
                ins_protein.run();
                ins_protein.reset();
              }
              map_pep_prot.bind(1, peptide_id).bind(2, pit->second);
              map_pep_prot.run();
              map_pep_prot.reset();
            }
            for (const auto& gene : splitList(c.gene_name))
            {
              auto [git, gnew] = genes.emplace(std::make_pair(gene, c.decoy), static_cast<std::int64_t>(genes.size()));
              if (gnew)
              {
                ins_gene.bind(1, git->second).bind(2, gene).bind(3, c.decoy ? 1 : 0);
                ins_gene.run();
                ins_gene.reset();
              }
              map_pep_gene.bind(1, peptide_id).bind(2, git->second);
              map_pep_gene.run();
              map_pep_gene.reset();
            }
          }
        }
        const std::int64_t precursor_id = precursor_ids[i];
        if (!precursor_of.emplace(c.id, std::make_pair(precursor_id, peptide_id)).second)
        {
          throw Exception::InvalidValue(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                        "Precursor identifier occurs more than once", c.id);
        }
        ins_precursor.bind(1, precursor_id)
          .bind(2, source_of(mapping ? &mapping->library_to_source_precursor : nullptr, c.id))
          .bind(3, c.peptide_group_label)
          .bind(4, c.precursor_mz)
          .bind(5, c.charge)
          .bind(6, c.library_intensity)
          .bind(7, c.rt);
        if (c.drift_time >= 0) ins_precursor.bind(8, c.drift_time);
        else ins_precursor.bindNull(8);
        ins_precursor.bind(9, c.decoy ? 1 : 0);
        ins_precursor.run();
        ins_precursor.reset(true);
        if (peptide_id >= 0)
        {
          map_prec_pep.bind(1, precursor_id).bind(2, peptide_id);
          map_prec_pep.run();
          map_prec_pep.reset();
        }
        if ((++done & 0xffff) == 0) setProgress(done);
      }

      for (std::size_t i = 0; i < experiment.transitions.size(); ++i)
      {
        const auto& t = experiment.transitions[i];
        auto p = precursor_of.find(t.peptide_ref);
        if (p == precursor_of.end())
        {
          throw Exception::InvalidValue(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                        "Transition '" + t.transition_name + "' refers to an unknown precursor", t.peptide_ref);
        }
        ins_transition.bind(1, transition_ids[i])
          .bind(2, source_of(mapping ? &mapping->library_to_source_transition : nullptr, t.transition_name))
          .bind(3, t.product_mz)
          .bind(4, t.fragment_charge);
        if (t.fragment_type.empty()) ins_transition.bindNull(5);
        else ins_transition.bind(5, t.fragment_type.substr(0, 1));
        ins_transition.bind(6, t.annotation);
        if (t.fragment_nr >= 0) ins_transition.bind(7, t.fragment_nr);
        else ins_transition.bindNull(7);
        ins_transition.bind(8, t.detecting_transition ? 1 : 0)
          .bind(9, t.identifying_transition ? 1 : 0)
          .bind(10, t.quantifying_transition ? 1 : 0)
          .bind(11, t.library_intensity)
          .bind(12, t.decoy ? 1 : 0);
        ins_transition.run();
        ins_transition.reset(true);
        map_tr_prec.bind(1, transition_ids[i]).bind(2, p->second.first);
        map_tr_prec.run();
        map_tr_prec.reset();
        if (t.identifying_transition && !t.peptidoforms.empty())
        {
          // Peptidoforms without a precursor of their own still get a PEPTIDE row.
          for (const auto& form : t.peptidoforms)
          {
            auto [it, inserted] = peptides.emplace(std::make_pair(form, t.decoy), static_cast<std::int64_t>(peptides.size()));
            if (inserted)
            {
              std::string unmodified;
              for (std::size_t k = 0, depth = 0; k < form.size(); ++k)
              {
                const char ch = form[k];
                if (ch == '(' || ch == '[') ++depth;
                else if ((ch == ')' || ch == ']') && depth > 0) --depth;
                else if (depth == 0 && std::isalpha(static_cast<unsigned char>(ch))) unmodified += ch;
              }
              ins_peptide.bind(1, it->second).bind(2, unmodified).bind(3, form).bind(4, t.decoy ? 1 : 0);
              ins_peptide.run();
              ins_peptide.reset();
            }
            map_tr_pep.bind(1, transition_ids[i]).bind(2, it->second);
            map_tr_pep.run();
            map_tr_pep.reset();
          }
        }
        else if (t.identifying_transition && p->second.second >= 0)
        {
          map_tr_pep.bind(1, transition_ids[i]).bind(2, p->second.second);
          map_tr_pep.run();
          map_tr_pep.reset();
        }
        if ((++done & 0xffff) == 0) setProgress(done);
      }
      db.execute("COMMIT");
      db.execute("CREATE INDEX IF NOT EXISTS idx_transition_precursor ON TRANSITION_PRECURSOR_MAPPING(TRANSITION_ID)");
      db.execute("CREATE INDEX IF NOT EXISTS idx_precursor_peptide ON PRECURSOR_PEPTIDE_MAPPING(PRECURSOR_ID)");
    }
    output.commit();
    endProgress();
  }
} // namespace Zelvor

/*
 * Writes mzTab 1.0.0 Summary files as tab-separated text. The consensus-map overload builds a
 * Quantification file with metadata, protein rows, one peptide row per consensus feature, and PSM
 * rows. The metadata covers runs, scores, modifications, assays and one study variable per column
 * header, and each peptide row carries its feature's best hit and per-column abundances. The
 * identification overload writes only metadata, proteins and PSMs. Both first fill a Context that
 * maps run locations and identification identifiers to 1-based ms_run indices, which the row
 * helpers use for spectra_ref and for the database and search-engine cells. The full text is
 * assembled in memory and only then handed to an AtomicFileWriter and committed.
 */
#include <zelvor/base/AtomicFileWriter.h>
#include <zelvor/base/StringUtils.h>
#include <zelvor/chemistry/ResidueModification.h>
#include <zelvor/format/mztab/MzTabFile.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

namespace Zelvor
{
  namespace
  {
    // NaN marks a missing value and becomes null; infinities are spelled INF and -INF.
    std::string number(double value)
    {
      if (std::isnan(value)) return "null";
      if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
      return StringUtils::toString(value, true);
    }

    // Tabs and line breaks cannot appear inside a cell.
    std::string cell(const std::string& text)
    {
      // Empty strings become null so that no cell is left blank.
      if (text.empty()) return "null";
      std::string out = text;
      for (char& c : out)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
      return out;
    }

    // Builds the bracketed parameter [cv, accession, name, value]. Commas in the name are replaced
    // by ';' because commas separate the fields, so 'a,b' becomes 'a;b'.
    std::string param(const std::string& cv, const std::string& accession, const std::string& name, const std::string& value = "")
    {
      std::string clean_name = name;
      std::replace(clean_name.begin(), clean_name.end(), ',', ';');
      return "[" + cv + ", " + accession + ", " + clean_name + ", " + value + "]";
    }

    // A parameter with empty CV and accession, e.g. '[, , q-value, ]'.
    std::string userParam(const std::string& name) { return param("", "", name); }

    std::string searchEngineParam(const std::string& engine)
    {
      // Engines not in this table fall back to a user parameter, with 'unknown' used for an empty
      // name.
      static const std::map<std::string, std::string> known = {
        {"Mascot", "MS:1001207"}, {"Comet", "MS:1002251"},   {"MSGF+", "MS:1002048"}, {"MS-GF+", "MS:1002048"},
        {"X!Tandem", "MS:1001476"}, {"OMSSA", "MS:1001475"}, {"SEQUEST", "MS:1001208"}, {"Sage", "MS:1003210"},
        {"MSFragger", "MS:1003014"}, {"Percolator", "MS:1001490"}};
      const auto it = known.find(engine);
      if (it != known.end()) return param("MS", it->second, engine);
      return userParam(engine.empty() ? "unknown" : engine);
    }

    // "3-UNIMOD:35,5-UNIMOD:21" (positions 1-based, 0 = N-terminus, length + 1 = C-terminus); "0" when unmodified.
    std::string modifications(const AASequence& sequence)
    {
      std::vector<std::string> entries;
      auto add = [&](std::size_t position, const ResidueModification* mod) {
        if (!mod) return;
        // Modifications without a UniMod accession are written as CHEMMOD with their monoisotopic
        // mass difference.
        std::string accession = mod->getUniModAccession();
        if (!accession.empty())
        {
          // Text after the first colon is kept, so 'UniMod:35' becomes 'UNIMOD:35'. Without a
          // colon, find gives npos, npos + 1 wraps to 0, and the whole accession is kept.
          accession = "UNIMOD:" + accession.substr(accession.find(':') + 1);
        }
        else accession = "CHEMMOD:" + StringUtils::toString(mod->getDiffMonoMass(), true);
        entries.push_back(std::to_string(position) + "-" + accession);
      };
      // Order is N-terminus, then residues, then C-terminus. A 7-residue peptide with a modified
      // third residue and a modified C-terminus gives entries at positions 3 and 8.
      add(0, sequence.getNTerminalModification());
      for (std::size_t i = 0; i < sequence.size(); ++i) add(i + 1, sequence[i].getModification());
      add(sequence.size() + 1, sequence.getCTerminalModification());
      if (entries.empty()) return "0";
      return StringUtils::join(entries, ",");
    }

    std::string accessions(const PeptideHit& hit)
    {
      const auto set = hit.extractProteinAccessionsSet();
      if (set.empty()) return "null";
      return StringUtils::join(std::vector<std::string>(set.begin(), set.end()), ",");
    }

    std::string uniqueness(const PeptideHit& hit)
    {
      const auto set = hit.extractProteinAccessionsSet();
      if (set.empty()) return "null";
      // A peptide is unique when it maps to exactly one protein accession; with no accessions the
      // cell is null rather than 0.
      return set.size() == 1 ? "1" : "0";
    }

    std::string flank(char c)
    {
      // Terminal markers are written as '-', and an unknown residue as null.
      if (c == PeptideEvidence::N_TERMINAL_AA || c == PeptideEvidence::C_TERMINAL_AA) return "-";
      if (c == PeptideEvidence::UNKNOWN_AA) return "null";
      return std::string(1, c);
    }

    // Lookup state filled once by store before any row is written; the row helpers only read it.
    struct Context
    {
      std::vector<std::string> ms_runs;                 // locations
      std::map<std::string, std::size_t> run_index;     // location -> 1-based
      std::map<std::string, std::size_t> id_run_index;  // identification run identifier -> ms_run (1-based)
      // Points into the caller's protein identifications, which must outlive the Context.
      std::map<std::string, const ProteinIdentification*> id_runs;
    };

    std::string fileUri(const std::string& path)
    {
      if (path.find("://") != std::string::npos) return path;
      return "file://" + path;
    }

    void writeModificationMetadata(std::string& out, const std::vector<ProteinIdentification>& runs)
    {
      // Modifications are united over all runs in sets, so numbering follows sorted order and a
      // modification searched in several runs is written once.
      std::set<std::string> fixed, variable;
      for (const auto& run : runs)
      {
        fixed.insert(run.getSearchParameters().fixed_modifications.begin(), run.getSearchParameters().fixed_modifications.end());
        variable.insert(run.getSearchParameters().variable_modifications.begin(), run.getSearchParameters().variable_modifications.end());
      }
      auto write = [&](const std::set<std::string>& mods, const std::string& kind, const std::string& none_accession,
                       const std::string& none_name) {
        // An empty set still writes index 1, using the 'none searched' term for that kind.
        if (mods.empty())
        {
          out += "MTD\t" + kind + "[1]\t" + param("MS", none_accession, none_name) + "\n";
          return;
        }
        std::size_t k = 0;
        for (const auto& m : mods) out += "MTD\t" + kind + "[" + std::to_string(++k) + "]\t" + userParam(m) + "\n";
      };
      write(fixed, "fixed_mod", "MS:1002453", "No fixed modifications searched");
      write(variable, "variable_mod", "MS:1002454", "No variable modifications searched");
    }

    void psmHeader(std::string& out)
    {
      out += "PSH\tsequence\tPSM_ID\taccession\tunique\tdatabase\tdatabase_version\tsearch_engine\tsearch_engine_score[1]\t"
             "modifications\tretention_time\tcharge\texp_mass_to_charge\tcalc_mass_to_charge\tspectra_ref\tpre\tpost\tstart\tend\n";
    }

    void psmRows(std::string& out, const PeptideIdentification& id, std::size_t& psm_id, const Context& context, bool all_hits,
                 bool empty_ids)
    {
      // Identifications are matched to runs by identifier. An unknown identifier leaves the
      // database and engine cells null.
      const auto run_it = context.id_runs.find(id.getIdentifier());
      const ProteinIdentification* run = run_it == context.id_runs.end() ? nullptr : run_it->second;
      const auto ms_run_it = context.id_run_index.find(id.getIdentifier());
      // spectra_ref needs both a spectrum reference and an ms_run resolved for this identifier,
      // e.g. 'ms_run[2]:scan=17'; otherwise the cell is null.
      const std::string spectra_ref = id.getSpectrumReference().empty() || ms_run_it == context.id_run_index.end()
                                        ? "null"
                                        : "ms_run[" + std::to_string(ms_run_it->second) + "]:" + id.getSpectrumReference();
      // An identification without hits writes a mostly null row only when empty_ids is set; that
      // row still takes a PSM_ID.
      if (id.getHits().empty())
      {
        if (!empty_ids) return;
        out += "PSM\tnull\t" + std::to_string(psm_id++) + "\tnull\tnull\tnull\tnull\tnull\tnull\tnull\t" + number(id.getRT()) +
               "\tnull\t" + number(id.getMZ()) + "\tnull\t" + spectra_ref + "\tnull\tnull\tnull\tnull\n";
        return;
      }
      // Without all_hits only the first stored hit is written.
      const std::size_t count = all_hits ? id.getHits().size() : 1;
      for (std::size_t h = 0; h < count; ++h)
      {
        const PeptideHit& hit = id.getHits()[h];
        const auto& evidences = hit.getPeptideEvidences();
        const PeptideEvidence* e = evidences.empty() ? nullptr : &evidences.front();
        // Charge 0 gives no m/z here, so NaN is passed on and written as null.
        const double calc_mz = hit.getCharge() != 0 ? hit.getSequence().getMZ(hit.getCharge()) : std::nan("");
        // Only the first peptide evidence fills pre, post, start and end. start and end are stored
        // 0-based and written 1-based; negative values are written as null.
        out += "PSM\t" + cell(hit.getSequence().toUnmodifiedString()) + "\t" + std::to_string(psm_id) + "\t" + accessions(hit) + "\t" +
               uniqueness(hit) + "\t" + cell(run ? run->getSearchParameters().db : "") + "\t" +
               cell(run ? run->getSearchParameters().db_version : "") + "\t" + searchEngineParam(run ? run->getSearchEngine() : "") +
               "\t" + number(hit.getScore()) + "\t" + modifications(hit.getSequence()) + "\t" + number(id.getRT()) + "\t" +
               std::to_string(hit.getCharge()) + "\t" + number(id.getMZ()) + "\t" + number(calc_mz) + "\t" + spectra_ref + "\t" +
               (e ? flank(e->getAABefore()) : "null") + "\t" + (e ? flank(e->getAAAfter()) : "null") + "\t" +
               (e && e->getStart() >= 0 ? std::to_string(e->getStart() + 1) : "null") + "\t" +
               (e && e->getEnd() >= 0 ? std::to_string(e->getEnd() + 1) : "null") + "\n";
      }
      // PSM_ID advances once per identification, so all hits of one spectrum share an ID: three
      // hits of the first spectrum are all PSM_ID 1.
      ++psm_id;
    }

    void proteinSection(std::string& out, const std::vector<const ProteinIdentification*>& runs, std::size_t study_variables)
    {
      out += "PRH\taccession\tdescription\ttaxid\tspecies\tdatabase\tdatabase_version\tsearch_engine\tbest_search_engine_score[1]\t"
             "ambiguity_members\tmodifications\tprotein_coverage";
      // Each study variable contributes three columns: abundance, stdev and standard error.
      for (std::size_t k = 1; k <= study_variables; ++k)
      {
        const std::string s = std::to_string(k);
        out += "\tprotein_abundance_study_variable[" + s + "]\tprotein_abundance_stdev_study_variable[" + s +
               "]\tprotein_abundance_std_error_study_variable[" + s + "]";
      }
      out += "\n";
      for (const ProteinIdentification* run : runs)
      {
        std::map<std::string, std::vector<std::string>> members;
        // Each accession of an indistinguishable group lists every other member: group {A, B, C}
        // gives A -> B, C; B -> A, C; and C -> A, B.
        for (const auto& group : run->getIndistinguishableProteins())
          for (const auto& a : group.accessions)
            for (const auto& b : group.accessions)
              if (a != b) members[a].push_back(b);
        for (const auto& hit : run->getHits())
        {
          const auto m = members.find(hit.getAccession());
          std::string mods = "null";
          // 'Modifications' entries have the form 'position|name' and are written as 'position-[,
          // , name, ]'.
          if (hit.metaValueExists("Modifications"))
          {
            const auto list = hit.getMetaValue("Modifications").toStringVector();
            std::vector<std::string> parts;
            for (const auto& entry : list)
            {
              const auto bar = entry.find('|');
              parts.push_back(entry.substr(0, bar) + "-" + userParam(entry.substr(bar + 1)));
            }
            if (!parts.empty()) mods = StringUtils::join(parts, ",");
          }
          std::vector<double> abundances;
          // Abundances fill the abundance columns by position. Positions beyond the list are null,
          // and the stdev and error columns always stay null.
          if (hit.metaValueExists("abundances")) abundances = hit.getMetaValue("abundances").toDoubleVector();
          // Coverage is divided by 100, so 42 becomes 0.42. A negative coverage counts as unknown
          // and is written as null.
          out += "PRT\t" + cell(hit.getAccession()) + "\t" + cell(hit.getDescription()) + "\tnull\tnull\t" +
                 cell(run->getSearchParameters().db) + "\t" + cell(run->getSearchParameters().db_version) + "\t" +
                 searchEngineParam(run->getSearchEngine()) + "\t" + number(hit.getScore()) + "\t" +
                 (m == members.end() ? std::string("null") : StringUtils::join(m->second, ",")) + "\t" + mods + "\t" +
                 (hit.getCoverage() >= 0 ? number(hit.getCoverage() / 100.0) : "null");
          for (std::size_t k = 0; k < study_variables; ++k) out += "\t" + (k < abundances.size() ? number(abundances[k]) : "null") + "\tnull\tnull";
          out += "\n";
        }
      }
    }
  } // namespace

  void MzTabFile::store(const std::string& filename, const ConsensusMap& map, const MzTabExportOptions& options) const
  {
    Context context;
    // Locations are deduplicated in column-header order, so two columns from one file share one
    // ms_run index.
    for (const auto& [key, header] : map.getColumnHeaders())
    {
      if (context.run_index.emplace(header.filename, context.ms_runs.size() + 1).second) context.ms_runs.push_back(header.filename);
    }
    for (const auto& run : map.getProteinIdentifications())
    {
      context.id_runs.emplace(run.getIdentifier(), &run);
      std::vector<std::string> paths;
      run.getPrimaryMSRunPath(paths);
      // A run is tied to an ms_run only when it names exactly one primary path and that path
      // equals a column filename; otherwise its PSMs get a null spectra_ref.
      if (paths.size() == 1)
      {
        const auto it = context.run_index.find(paths[0]);
        if (it != context.run_index.end()) context.id_run_index.emplace(run.getIdentifier(), it->second);
      }
    }
    // One assay and one study variable per column header.
    const std::size_t columns = map.getColumnHeaders().size();

    std::string out;
    out += "MTD\tmzTab-version\t1.0.0\nMTD\tmzTab-mode\tSummary\nMTD\tmzTab-type\tQuantification\n";
    out += "MTD\tdescription\tQuantification of a consensus map (" + cell(map.getExperimentType()) + ")\n";
    for (std::size_t r = 0; r < context.ms_runs.size(); ++r)
      out += "MTD\tms_run[" + std::to_string(r + 1) + "]-location\t" + fileUri(context.ms_runs[r]) + "\n";
    // With no column headers, a null location is still written for ms_run[1].
    if (context.ms_runs.empty()) out += "MTD\tms_run[1]-location\tnull\n";
    out += "MTD\tprotein-quantification_unit\t" + param("PRIDE", "PRIDE:0000393", "Relative quantification unit") + "\n";
    out += "MTD\tpeptide-quantification_unit\t" + param("PRIDE", "PRIDE:0000393", "Relative quantification unit") + "\n";
    // The protein score name comes from the first identification run only.
    const std::string score_type =
      map.getProteinIdentifications().empty() ? std::string("score") : map.getProteinIdentifications()[0].getScoreType();
    std::string psm_score_type = "score";
    // Every identification is scanned and the last non-empty score type wins.
    for (const auto& feature : map)
      for (const auto& id : feature.getPeptideIdentifications())
        if (!id.getScoreType().empty()) psm_score_type = id.getScoreType();
    out += "MTD\tprotein_search_engine_score[1]\t" + userParam(score_type.empty() ? "score" : score_type) + "\n";
    out += "MTD\tpeptide_search_engine_score[1]\t" + userParam(psm_score_type) + "\n";
    out += "MTD\tpsm_search_engine_score[1]\t" + userParam(psm_score_type) + "\n";
    writeModificationMetadata(out, map.getProteinIdentifications());
    std::size_t a = 0;
    for (const auto& [key, header] : map.getColumnHeaders())
    {
      const std::string i = std::to_string(++a);
      // The PSI-MS term of a labelled channel where the map names one.
      const std::string reagent =
        header.metaValueExists("reagent_accession")
          ? param("MS", header.getMetaValue("reagent_accession").toString(), header.getMetaValue("reagent_name").toString(),
                  header.metaValueExists("reagent_value") ? header.getMetaValue("reagent_value").toString() : "")
          : userParam(header.label.empty() ? "unlabeled sample" : header.label);
      out += "MTD\tassay[" + i + "]-quantification_reagent\t" + reagent + "\n";
      // at cannot throw here, because every header filename was inserted into run_index above.
      out += "MTD\tassay[" + i + "]-ms_run_ref\tms_run[" + std::to_string(context.run_index.at(header.filename)) + "]\n";
    }
    a = 0;
    for (const auto& [key, header] : map.getColumnHeaders())
    {
      const std::string i = std::to_string(++a);
      // Study variable i references only assay i, matching the one-column-per-variable layout.
      out += "MTD\tstudy_variable[" + i + "]-assay_refs\tassay[" + i + "]\n";
      std::string description = header.filename;
      if (!header.label.empty()) description += " " + header.label;
      out += "MTD\tstudy_variable[" + i + "]-description\t" + cell(description) + "\n";
    }
    out += "\n";

    // Proteins.
    std::vector<const ProteinIdentification*> protein_runs;
    // With first_run_inference_only set, only the first run's proteins are listed.
    for (const auto& run : map.getProteinIdentifications())
    {
      protein_runs.push_back(&run);
      if (options.first_run_inference_only) break;
    }
    proteinSection(out, protein_runs, columns);
    out += "\n";

    // Peptides: one row per consensus feature.
    out += "PEH\tsequence\taccession\tunique\tdatabase\tdatabase_version\tsearch_engine\tbest_search_engine_score[1]\tmodifications\t"
           "retention_time\tcharge\tmass_to_charge";
    for (std::size_t k = 1; k <= columns; ++k)
    {
      const std::string s = std::to_string(k);
      out += "\tpeptide_abundance_study_variable[" + s + "]\tpeptide_abundance_stdev_study_variable[" + s +
             "]\tpeptide_abundance_std_error_study_variable[" + s + "]";
    }
    if (options.export_subfeatures)
      for (std::size_t k = 1; k <= columns; ++k) out += "\topt_assay[" + std::to_string(k) + "]_intensity";
    out += "\n";
    // Maps a column key to its 0-based position in header order, which is also the order of the
    // abundance columns.
    std::map<std::uint64_t, std::size_t> column_of;
    for (const auto& [key, header] : map.getColumnHeaders()) column_of.emplace(key, column_of.size());
    for (const auto& feature : map)
    {
      const PeptideHit* best = nullptr;
      const PeptideIdentification* best_id = nullptr;
      for (const auto& id : feature.getPeptideIdentifications())
      {
        for (const auto& hit : id.getHits())
        {
          // Each identification's isHigherScoreBetter decides the direction. The comparison is
          // strict, so on ties the earlier hit is kept.
          if (!best || (id.isHigherScoreBetter() ? hit.getScore() > best->getScore() : hit.getScore() < best->getScore()))
          {
            best = &hit;
            best_id = &id;
          }
        }
      }
      // Features without any hit are written only with export_unidentified_features, and then
      // their sequence, score and modification cells are null.
      if (!best && !options.export_unidentified_features) continue;
      const ProteinIdentification* run = nullptr;
      if (best_id)
      {
        const auto it = context.id_runs.find(best_id->getIdentifier());
        if (it != context.id_runs.end()) run = it->second;
      }
      // Columns with no matching sub-feature stay NaN and print as null. Sub-features whose map
      // index is not a column key are ignored.
      std::vector<double> abundance(columns, std::nan(""));
      for (const auto& h : feature.getFeatures())
      {
        const auto it = column_of.find(h.getMapIndex());
        if (it != column_of.end()) abundance[it->second] = h.getIntensity();
      }
      out += "PEP\t" + (best ? cell(best->getSequence().toUnmodifiedString()) : "null") + "\t" + (best ? accessions(*best) : "null") + "\t" +
             (best ? uniqueness(*best) : "null") + "\t" + cell(run ? run->getSearchParameters().db : "") + "\t" +
             cell(run ? run->getSearchParameters().db_version : "") + "\t" + searchEngineParam(run ? run->getSearchEngine() : "") + "\t" +
             (best ? number(best->getScore()) : "null") + "\t" + (best ? modifications(best->getSequence()) : "null") + "\t" +
             number(feature.getRT()) + "\t" + std::to_string(feature.getCharge()) + "\t" + number(feature.getMZ());
      for (double value : abundance) out += "\t" + number(value) + "\tnull\tnull";
      // The opt_ intensity columns repeat the same per-column values as the abundance columns.
      if (options.export_subfeatures)
        for (double value : abundance) out += "\t" + number(value);
      out += "\n";
    }
    out += "\n";

    // PSMs.
    psmHeader(out);
    // Numbering continues from the feature identifications into the unassigned ones, so IDs stay
    // unique across the section.
    std::size_t psm_id = 1;
    for (const auto& feature : map)
      for (const auto& id : feature.getPeptideIdentifications()) psmRows(out, id, psm_id, context, options.export_all_psms, options.export_empty_pep_ids);
    if (options.export_unassigned_ids)
      for (const auto& id : map.getUnassignedPeptideIdentifications()) psmRows(out, id, psm_id, context, options.export_all_psms, options.export_empty_pep_ids);

    // The file is written only after the whole text is built, so commit is reached only if no step
    // above threw.
    AtomicFileWriter file(filename);
    file.stream().write(out.data(), std::streamsize(out.size()));
    file.commit();
  }

  void MzTabFile::store(const std::string& filename, const std::vector<ProteinIdentification>& protein_ids,
                        const PeptideIdentificationList& peptide_ids) const
  {
    Context context;
    for (const auto& run : protein_ids)
    {
      context.id_runs.emplace(run.getIdentifier(), &run);
      std::vector<std::string> paths;
      run.getPrimaryMSRunPath(paths);
      // Every primary path of every run gets an ms_run, deduplicated across runs.
      for (const auto& path : paths)
      {
        if (context.run_index.emplace(path, context.ms_runs.size() + 1).second) context.ms_runs.push_back(path);
      }
      // at cannot throw here, because paths[0] was just inserted or already present.
      if (paths.size() == 1) context.id_run_index.emplace(run.getIdentifier(), context.run_index.at(paths[0]));
    }
    std::string out = "MTD\tmzTab-version\t1.0.0\nMTD\tmzTab-mode\tSummary\nMTD\tmzTab-type\tIdentification\n"
                      "MTD\tdescription\tIdentification results\n";
    for (std::size_t r = 0; r < context.ms_runs.size(); ++r)
      out += "MTD\tms_run[" + std::to_string(r + 1) + "]-location\t" + fileUri(context.ms_runs[r]) + "\n";
    if (context.ms_runs.empty()) out += "MTD\tms_run[1]-location\tnull\n";
    // Score names come from the first protein and the first peptide identification only; an empty
    // list or empty type gives 'score'.
    const std::string protein_score = protein_ids.empty() || protein_ids[0].getScoreType().empty() ? "score" : protein_ids[0].getScoreType();
    const std::string psm_score = peptide_ids.empty() || peptide_ids[0].getScoreType().empty() ? "score" : peptide_ids[0].getScoreType();
    out += "MTD\tprotein_search_engine_score[1]\t" + userParam(protein_score) + "\n";
    out += "MTD\tpsm_search_engine_score[1]\t" + userParam(psm_score) + "\n";
    writeModificationMetadata(out, protein_ids);
    out += "\n";
    std::vector<const ProteinIdentification*> runs;
    for (const auto& run : protein_ids) runs.push_back(&run);
    // Zero study variables, so protein rows carry no abundance columns.
    proteinSection(out, runs, 0);
    out += "\n";
    psmHeader(out);
    std::size_t psm_id = 1;
    // Every hit of each identification is written, and identifications without hits are skipped.
    for (const auto& id : peptide_ids) psmRows(out, id, psm_id, context, true, false);
    AtomicFileWriter file(filename);
    file.stream().write(out.data(), std::streamsize(out.size()));
    file.commit();
  }
} // namespace Zelvor

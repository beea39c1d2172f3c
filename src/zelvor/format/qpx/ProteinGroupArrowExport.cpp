/*
 * Builds the QPX protein-group table from a consensus map and an experimental design. Groups are
 * the first protein run's indistinguishable groups, or one single-accession group per protein hit
 * when it has none. groupEvidence first assigns each feature to every group that contains all
 * proteins of its best hit, summing handle intensities per file and column and collecting distinct
 * sequences per accession. The export then writes one row per group and per file of the map's
 * column headers. Each row holds accessions, names, decoy flag and q-value, the summed channel
 * intensities with samples from sampleOf, channel ratios via appendRatios, peptide counts, anchor
 * protein, coverage and the group probability.
 */
#include <zelvor/format/qpx/ProteinGroupArrowExport.h>

#include <zelvor/format/qpx/ArrowIOHelpers.h>
#include <zelvor/format/qpx/QPXTableWriter.h>
#include <zelvor/kernel/ConsensusMap.h>
#include <zelvor/kernel/ExperimentalDesign.h>

#include <limits>
#include <map>
#include <filesystem>
#include <set>

namespace Zelvor
{
  namespace
  {
    // Linear search; returns the first array with that name, or nullptr when there is none.
    template <typename Array>
    const Array* arrayNamed(const std::vector<Array>& arrays, const std::string& name)
    {
      for (const auto& array : arrays)
        if (array.getName() == name) return &array;
      return nullptr;
    }

    // The group's channel ratios of one fraction group (data arrays "fraction_group_level_ratio*") as
    // additional intensities of the file's row: per channel "ratio", "normalized_ratio", "ratio_count",
    // "ratio_targeted_count" and "ratio_requantified_count" where present. Null without ratios.
    template <typename SampleOf>
    void appendRatios(ParquetColumn& column, const ProteinIdentification::ProteinGroup& group, std::int32_t fraction_group, SampleOf sample_of)
    {
      // The three ratio arrays are read as parallel arrays; if any is missing or their lengths
      // differ, the cell is null.
      const auto* groups = arrayNamed(group.integer_data_arrays, "fraction_group_level_ratio_fraction_group");
      const auto* channels = arrayNamed(group.integer_data_arrays, "fraction_group_level_ratio_label");
      const auto* ratios = arrayNamed(group.float_data_arrays, "fraction_group_level_ratio");
      if (!groups || !channels || !ratios || groups->size() != channels->size() || groups->size() != ratios->size())
      {
        column.appendNull();
        return;
      }
      // Count arrays are optional, and each is added for an entry only where it exists and is long
      // enough for that index.
      const std::vector<std::pair<std::string, const DataArrays::IntegerDataArray*>> counts = {
        {"ratio_count", arrayNamed(group.integer_data_arrays, "fraction_group_level_ratio_count")},
        {"ratio_targeted_count", arrayNamed(group.integer_data_arrays, "fraction_group_level_ratio_targeted_count")},
        {"ratio_requantified_count", arrayNamed(group.integer_data_arrays, "fraction_group_level_ratio_requantified_count")}};
      const auto* normalized = arrayNamed(group.float_data_arrays, "fraction_group_level_ratio_normalized");
      bool any = false;
      ParquetColumn& entry = column.elements();
      // Entry i belongs to fraction group groups[i] and channel channels[i]. With groups [1, 1, 2]
      // and fraction_group 1, only entries 0 and 1 are tried, and of those only the ones whose
      // channel sample_of can resolve.
      for (std::size_t i = 0; i < groups->size(); ++i)
      {
        std::string sample, label;
        if ((*groups)[i] != fraction_group || !sample_of((*channels)[i], sample, label)) continue;
        entry.child(0).append(sample);
        entry.child(1).append(label);
        // The third child is a list of (name, value) structs, one list row per channel entry.
        ParquetColumn& values = entry.child(2);
        const auto add = [&values](const std::string& name, float value) {
          values.elements().child(0).append(name);
          values.elements().child(1).append(value);
          values.elements().endStructRow();
        };
        add("ratio", (*ratios)[i]);
        if (normalized && normalized->size() > i) add("normalized_ratio", (*normalized)[i]);
        for (const auto& [name, array] : counts)
        {
          if (array && array->size() > i) add(name, static_cast<float>((*array)[i]));
        }
        values.endListRow();
        entry.endStructRow();
        any = true;
      }
      // Nothing is appended to the entries unless it matches, so with no match the cell becomes
      // null instead of an empty list.
      if (any) column.endListRow();
      else column.appendNull();
    }
    // Per group: intensity per (file, column) and the peptides per protein.
    struct GroupEvidence
    {
      // Keyed by the header's file name, then by column index, summed over the group's features.
      std::map<std::string, std::map<std::uint64_t, double>> intensity; // file -> column -> sum
      // A set per accession, so the same sequence string counts once however many features carry
      // it.
      std::map<std::string, std::set<std::string>> peptides;            // accession -> peptidoforms
    };

    // The evidence of every group: the features whose best hit's proteins all belong to it.
    std::vector<GroupEvidence> groupEvidence(const ConsensusMap& map, const std::vector<ProteinIdentification::ProteinGroup>& groups)
    {
      const auto& headers = map.getColumnHeaders();
      std::vector<GroupEvidence> evidence(groups.size());
      for (const ConsensusFeature& feature : map)
      {
        // The best hit is chosen as in the feature table: the first hit of the first
        // identification that has hits.
        const PeptideHit* best = nullptr;
        for (const auto& id : feature.getPeptideIdentifications())
        {
          if (!id.getHits().empty())
          {
            best = &id.getHits().front();
            break;
          }
        }
        if (!best) continue;
        const auto accessions = best->extractProteinAccessionsSet();
        // Features without a hit or without protein accessions add nothing to any group.
        if (accessions.empty()) continue;
        for (std::size_t g = 0; g < groups.size(); ++g)
        {
          // A feature counts for every group holding all its accessions, possibly several:
          // accessions {P1, P2} go to group {P1, P2, P3} but not to group {P1}.
          const std::set<std::string> members(groups[g].accessions.begin(), groups[g].accessions.end());
          bool inside = true;
          for (const auto& accession : accessions) inside = inside && members.count(accession) > 0;
          if (!inside) continue;
          for (const auto& accession : accessions) evidence[g].peptides[accession].insert(best->getSequence().toString());
          for (const auto& handle : feature.getFeatures())
          {
            const auto header = headers.find(handle.getMapIndex());
            // Handles whose map index has no column header are left out of the intensities.
            if (header == headers.end()) continue;
            evidence[g].intensity[header->second.filename][handle.getMapIndex()] += handle.getIntensity();
          }
        }
      }
      return evidence;
    }
  } // namespace

  void ProteinGroupArrowExport::exportToParquet(const ConsensusMap& map, const ExperimentalDesign& design, const std::string& path,
                                                const ParquetWriteConfig& config)
  {
    const auto labels = ArrowIOHelpers::qpxIntensityLabels(map);
    const auto& headers = map.getColumnHeaders();
    const auto samples = design.getPathLabelToSampleMapping(true);
    const auto sample_names = design.getSampleSection().getSampleNames();

    // Groups: the indistinguishable groups of the first run, else one per protein hit.
    const ProteinIdentification empty_run;
    // Without protein identifications an empty run is used, so there are no groups and the table
    // gets no rows.
    const ProteinIdentification& run = map.getProteinIdentifications().empty() ? empty_run : map.getProteinIdentifications().front();
    std::vector<ProteinIdentification::ProteinGroup> groups = run.getIndistinguishableProteins();
    if (groups.empty())
    {
      // Fallback: each protein hit becomes its own group, built from the hit's score and
      // accession.
      for (const auto& hit : run.getHits()) groups.push_back({hit.getScore(), {hit.getAccession()}});
    }
    std::map<std::string, const ProteinHit*> hits;
    // Accession to hit lookup; with duplicate accessions the last hit wins.
    for (const auto& hit : run.getHits()) hits[hit.getAccession()] = &hit;

    const std::vector<GroupEvidence> evidence = groupEvidence(map, groups);
    std::set<std::string> files;
    // Each file appears once however many channels it has; a map without headers still gets one
    // row per group under the empty file name.
    for (const auto& [index, header] : headers) files.insert(header.filename);
    if (files.empty()) files.insert("");

    // Sample accession of a (file, column): the design's sample, else the file and channel label.
    const auto sampleOf = [&](const std::string& file, std::uint64_t index) {
      const auto& header = headers.at(index);
      const std::string reference = ArrowIOHelpers::referenceFileName(file);
      const std::string label = labels.count(index) ? labels.at(index) : "";
      std::string sample = reference;
      const auto design_sample = samples.find({reference, header.getLabelAsUInt(map.getExperimentType())});
      const auto by_file = samples.find({std::filesystem::path(file).filename().string(), header.getLabelAsUInt(map.getExperimentType())});
      const auto& hit_sample = design_sample != samples.end() ? design_sample : by_file;
      if (hit_sample != samples.end() && hit_sample->second < sample_names.size()) sample = sample_names[hit_sample->second];
      else if (map.getExperimentType() != "label-free") sample += "_" + label;
      return sample;
    };
    // Fraction group of every file of the map, for the channel ratios of the groups.
    std::map<std::string, std::int32_t> ratio_fraction_group;
    // Design rows and headers are matched on the file name without folder; if several design rows
    // match one file, the last one's fraction group stays.
    for (const auto& row : design.getMSFileSection())
    {
      for (const auto& [index, header] : headers)
      {
        if (std::filesystem::path(header.filename).filename() == std::filesystem::path(row.path).filename())
        {
          ratio_fraction_group[header.filename] = static_cast<std::int32_t>(row.fraction_group);
        }
      }
    }

    // A q-value is written only when the run's score type contains "q-value"; best_q is then the
    // lowest score among the group's known hits.
    const bool qvalues = run.getScoreType().find("q-value") != std::string::npos;
    Internal::QPXTableWriter writer(QPXSchema::pg(), path, config, std::numeric_limits<std::int64_t>::max());
    for (std::size_t g = 0; g < groups.size(); ++g)
    {
      const auto& group = groups[g];
      std::vector<std::string> names;
      bool decoy = false;
      double best_q = std::numeric_limits<double>::infinity();
      // names stays aligned with accessions; an accession without a hit gets an empty name and
      // does not affect decoy or best_q.
      for (const auto& accession : group.accessions)
      {
        const auto hit = hits.find(accession);
        names.push_back(hit == hits.end() ? std::string() : hit->second->getDescription());
        if (hit != hits.end())
        {
          // A group is a decoy if any of its known hits is.
          decoy = decoy || hit->second->isDecoy();
          best_q = std::min(best_q, hit->second->getScore());
        }
      }
      // Every group gets a row for each file, also where it has no evidence in that file.
      for (const auto& file : files)
      {
        ParquetTable& t = writer.batch();
        const std::string reference = ArrowIOHelpers::referenceFileName(file);
        t.column("pg_accessions").appendList(group.accessions);
        t.column("pg_names").appendList(names);
        t.column("gg_accessions").appendNull();
        t.column("gg_names").appendNull();
        t.column("reference_file_name").append(reference);
        // best_q left at infinity means no member accession had a hit.
        if (qvalues && best_q != std::numeric_limits<double>::infinity()) t.column("global_qvalue").append(static_cast<float>(best_q));
        else t.column("global_qvalue").appendNull();
        t.column("pg_qvalue").appendNull();
        const auto found = evidence[g].intensity.find(file);
        if (found == evidence[g].intensity.end())
        {
          t.column("intensity").appendNull();
          t.column("intensities").appendNull();
        }
        else
        {
          double total = 0;
          ParquetColumn& intensities = t.column("intensities");
          // Channels come in column-index order, and "intensity" is their sum: channel values 100
          // and 50 give 150.
          for (const auto& [index, value] : found->second)
          {
            const std::string label = labels.count(index) ? labels.at(index) : "";
            const std::string sample = sampleOf(file, index);
            intensities.elements().child(0).append(sample);
            intensities.elements().child(1).append(label);
            intensities.elements().child(2).append(static_cast<float>(value));
            intensities.elements().endStructRow();
            total += value;
          }
          intensities.endListRow();
          t.column("intensity").append(static_cast<float>(total));
        }
        // Files the design gives no fraction group get -1.
        appendRatios(t.column("additional_intensities"), group, ratio_fraction_group.count(file) ? ratio_fraction_group.at(file) : -1,
                     [&](std::int32_t channel, std::string& sample, std::string& label) {
                       // A ratio channel is resolved by scanning this file's headers for the same
                       // label number; the first match supplies the label and sample.
                       for (const auto& [index, header] : headers)
                       {
                         if (header.filename != file || static_cast<std::int32_t>(header.getLabelAsUInt(map.getExperimentType())) != channel) continue;
                         label = labels.count(index) ? labels.at(index) : "";
                         sample = sampleOf(file, index);
                         return true;
                       }
                       return false;
                     });
        t.column("is_decoy").append(static_cast<std::int32_t>(decoy ? 1 : 0));
        t.column("contaminant").appendNull();
        // One count per group accession, 0 for accessions without evidence; the counts are the
        // same in every file row of the group.
        ParquetColumn& peptides = t.column("peptides");
        for (const auto& accession : group.accessions)
        {
          const auto counted = evidence[g].peptides.find(accession);
          peptides.elements().child(0).append(accession);
          peptides.elements().child(1).append(static_cast<std::int32_t>(counted == evidence[g].peptides.end() ? 0 : counted->second.size()));
          peptides.elements().endStructRow();
        }
        peptides.endListRow();
        if (group.accessions.empty()) t.column("anchor_protein").appendNull();
        else t.column("anchor_protein").append(group.accessions.front());
        const auto anchor = group.accessions.empty() ? hits.end() : hits.find(group.accessions.front());
        // A negative coverage is written as null.
        if (anchor != hits.end() && anchor->second->getCoverage() >= 0)
        {
          t.column("sequence_coverage").append(static_cast<float>(anchor->second->getCoverage()));
        }
        else t.column("sequence_coverage").appendNull();
        t.column("molecular_weight").appendNull();
        ParquetColumn& scores = t.column("additional_scores");
        // The only additional score is the group probability.
        scores.elements().child(0).append("group_probability");
        scores.elements().child(1).append(static_cast<float>(group.probability));
        scores.elements().endStructRow();
        scores.endListRow();
        t.column("cv_params").appendNull();
        // pg_id is the writer's row count before rowDone.
        t.column("pg_id").append(writer.rows());
        writer.rowDone();
      }
    }
    writer.close();
  }
} // namespace Zelvor

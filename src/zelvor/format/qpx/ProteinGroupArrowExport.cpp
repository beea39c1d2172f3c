#include <zelvor/format/qpx/ProteinGroupArrowExport.h>

#include <zelvor/format/qpx/ArrowIOHelpers.h>
#include <zelvor/format/qpx/QPXTableWriter.h>
#include <zelvor/kernel/ConsensusMap.h>
#include <zelvor/kernel/ExperimentalDesign.h>

#include <limits>
#include <filesystem>
#include <set>

namespace Zelvor
{
  bool ProteinGroupArrowExport::exportToParquet(const ConsensusMap& map, const ExperimentalDesign& design, const std::string& path,
                                                const ParquetWriteConfig& config)
  {
    try
    {
      const auto labels = ArrowIOHelpers::qpxIntensityLabels(map);
      const auto& headers = map.getColumnHeaders();
      const auto samples = design.getPathLabelToSampleMapping(true);
      const auto sample_names = design.getSampleSection().getSampleNames();

      // Groups: the indistinguishable groups of the first run, else one per protein hit.
      const ProteinIdentification empty_run;
      const ProteinIdentification& run = map.getProteinIdentifications().empty() ? empty_run : map.getProteinIdentifications().front();
      std::vector<ProteinIdentification::ProteinGroup> groups = run.getIndistinguishableProteins();
      if (groups.empty())
      {
        for (const auto& hit : run.getHits()) groups.push_back({hit.getScore(), {hit.getAccession()}});
      }
      std::map<std::string, const ProteinHit*> hits;
      for (const auto& hit : run.getHits()) hits[hit.getAccession()] = &hit;

      // Per group: intensity per (file, column) and the peptides per protein.
      struct Evidence
      {
        std::map<std::string, std::map<std::uint64_t, double>> intensity; // file -> column -> sum
        std::map<std::string, std::set<std::string>> peptides;            // accession -> peptidoforms
      };
      std::vector<Evidence> evidence(groups.size());
      for (const ConsensusFeature& feature : map)
      {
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
        if (accessions.empty()) continue;
        for (std::size_t g = 0; g < groups.size(); ++g)
        {
          const std::set<std::string> members(groups[g].accessions.begin(), groups[g].accessions.end());
          bool inside = true;
          for (const auto& accession : accessions) inside = inside && members.count(accession) > 0;
          if (!inside) continue;
          for (const auto& accession : accessions) evidence[g].peptides[accession].insert(best->getSequence().toString());
          for (const auto& handle : feature.getFeatures())
          {
            const auto header = headers.find(handle.getMapIndex());
            if (header == headers.end()) continue;
            evidence[g].intensity[header->second.filename][handle.getMapIndex()] += handle.getIntensity();
          }
        }
      }
      std::set<std::string> files;
      for (const auto& [index, header] : headers) files.insert(header.filename);
      if (files.empty()) files.insert("");

      const bool qvalues = run.getScoreType().find("q-value") != std::string::npos;
      Internal::QPXTableWriter writer(QPXSchema::pg(), path, config, std::numeric_limits<std::int64_t>::max());
      for (std::size_t g = 0; g < groups.size(); ++g)
      {
        const auto& group = groups[g];
        std::vector<std::string> names;
        bool decoy = false;
        double best_q = std::numeric_limits<double>::infinity();
        for (const auto& accession : group.accessions)
        {
          const auto hit = hits.find(accession);
          names.push_back(hit == hits.end() ? std::string() : hit->second->getDescription());
          if (hit != hits.end())
          {
            decoy = decoy || hit->second->isDecoy();
            best_q = std::min(best_q, hit->second->getScore());
          }
        }
        for (const auto& file : files)
        {
          ParquetTable& t = writer.batch();
          const std::string reference = ArrowIOHelpers::referenceFileName(file);
          t.column("pg_accessions").appendList(group.accessions);
          t.column("pg_names").appendList(names);
          t.column("gg_accessions").appendNull();
          t.column("gg_names").appendNull();
          t.column("reference_file_name").append(reference);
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
            for (const auto& [index, value] : found->second)
            {
              const auto& header = headers.at(index);
              const std::string label = labels.count(index) ? labels.at(index) : "";
              std::string sample = reference;
              const auto design_sample = samples.find({reference, header.getLabelAsUInt(map.getExperimentType())});
              const auto by_file = samples.find({std::filesystem::path(file).filename().string(), header.getLabelAsUInt(map.getExperimentType())});
              const auto& hit_sample = design_sample != samples.end() ? design_sample : by_file;
              if (hit_sample != samples.end() && hit_sample->second < sample_names.size()) sample = sample_names[hit_sample->second];
              else if (map.getExperimentType() != "label-free") sample += "_" + label;
              intensities.elements().child(0).append(sample);
              intensities.elements().child(1).append(label);
              intensities.elements().child(2).append(static_cast<float>(value));
              intensities.elements().endStructRow();
              total += value;
            }
            intensities.endListRow();
            t.column("intensity").append(static_cast<float>(total));
          }
          t.column("additional_intensities").appendNull();
          t.column("is_decoy").append(static_cast<std::int32_t>(decoy ? 1 : 0));
          t.column("contaminant").appendNull();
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
          if (anchor != hits.end() && anchor->second->getCoverage() >= 0)
          {
            t.column("sequence_coverage").append(static_cast<float>(anchor->second->getCoverage()));
          }
          else t.column("sequence_coverage").appendNull();
          t.column("molecular_weight").appendNull();
          ParquetColumn& scores = t.column("additional_scores");
          scores.elements().child(0).append("group_probability");
          scores.elements().child(1).append(static_cast<float>(group.probability));
          scores.elements().endStructRow();
          scores.endListRow();
          t.column("cv_params").appendNull();
          t.column("pg_id").append(writer.rows());
          writer.rowDone();
        }
      }
      writer.close();
      return true;
    }
    catch (const std::exception&)
    {
      return false;
    }
  }
} // namespace Zelvor

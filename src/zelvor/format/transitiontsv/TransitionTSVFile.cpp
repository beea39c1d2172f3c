#include <zelvor/format/transitiontsv/TransitionTSVFile.h>

#include <zelvor/kernel/GlimraDataAccessHelper.h>
#include <zelvor/base/AtomicFileWriter.h>
#include <zelvor/base/Exception.h>
#include <zelvor/base/File.h>
#include <zelvor/base/StringUtils.h>

#include <fstream>
#include <unordered_map>

namespace Zelvor
{
  namespace
  {
    enum Column
    {
      PRECURSOR_MZ,
      PRODUCT_MZ,
      LIBRARY_INTENSITY,
      NORMALIZED_RT,
      PEPTIDE_SEQUENCE,
      MODIFIED_SEQUENCE,
      COMPOUND_NAME,
      PRECURSOR_CHARGE,
      PRODUCT_CHARGE,
      FRAGMENT_TYPE,
      FRAGMENT_NUMBER,
      FRAGMENT_LOSS,
      ANNOTATION,
      PROTEIN_ID,
      GENE_NAME,
      PEPTIDE_GROUP_LABEL,
      GROUP_ID,
      TRANSITION_ID,
      DECOY,
      PRECURSOR_IM,
      DETECTING,
      IDENTIFYING,
      QUANTIFYING,
      EXCLUDE,
      COLUMN_COUNT
    };

    bool isTrue(std::string_view v)
    {
      return v == "1" || StringUtils::equalsIgnoreCase(v, "true");
    }

    std::string_view unquote(std::string_view v)
    {
      v = StringUtils::trimView(v);
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
      return v;
    }

    void splitLine(std::string_view line, char sep, std::vector<std::string_view>& out)
    {
      out.clear();
      std::size_t start = 0;
      while (true)
      {
        const std::size_t pos = line.find(sep, start);
        if (pos == std::string_view::npos)
        {
          out.push_back(line.substr(start));
          return;
        }
        out.push_back(line.substr(start, pos - start));
        start = pos + 1;
      }
    }
  } // namespace

  const std::vector<std::vector<std::string>>& TransitionTSVFile::columnNames()
  {
    static const std::vector<std::vector<std::string>> names = {
      {"PrecursorMz", "Q1"},
      {"ProductMz", "FragmentMz", "Q3"},
      {"LibraryIntensity", "RelativeIntensity", "RelativeFragmentIntensity"},
      {"NormalizedRetentionTime", "RetentionTime", "Tr_recalibrated", "iRT"},
      {"PeptideSequence", "Sequence", "StrippedPeptide"},
      {"ModifiedPeptideSequence", "FullUniModPeptideName", "FullPeptideName", "ModifiedPeptide", "ModifiedSequence"},
      {"CompoundName"},
      {"PrecursorCharge", "Charge"},
      {"ProductCharge", "FragmentCharge"},
      {"FragmentType", "FragmentIonType"},
      {"FragmentSeriesNumber", "FragmentNumber"},
      {"FragmentLossType"},
      {"Annotation"},
      {"ProteinId", "ProteinName", "ProteinGroup", "ProteinGroups", "UniprotID", "UniProtIds"},
      {"GeneName", "Genes"},
      {"PeptideGroupLabel"},
      {"TransitionGroupId", "transition_group_id", "PrecursorId"},
      {"TransitionId", "transition_name", "TransitionName"},
      {"Decoy", "decoy", "IsDecoy"},
      {"PrecursorIonMobility", "IonMobility", "PrecursorIM"},
      {"DetectingTransition", "detecting_transition"},
      {"IdentifyingTransition", "identifying_transition"},
      {"QuantifyingTransition", "quantifying_transition"},
      {"ExcludeFromAssay"}};
    return names;
  }

  TransitionTSVFile::TransitionTSVFile() : DefaultParamHandler("TransitionTSVFile")
  {
    defaults_.setValue("retentionTimeInterpretation", "iRT",
                       "How to read the retention time column: normalised (iRT), in seconds or in minutes.");
    defaults_.setValidStrings("retentionTimeInterpretation", {"iRT", "seconds", "minutes"});
    defaults_.setValue("override_group_label_check", "false",
                       "Accept transition groups whose rows disagree on precursor m/z or charge.", {"advanced"});
    defaults_.setValidStrings("override_group_label_check", {"true", "false"});
    defaults_.setValue("force_invalid_mods", "false",
                       "Accept modified sequences whose residues differ from the unmodified sequence.", {"advanced"});
    defaults_.setValidStrings("force_invalid_mods", {"true", "false"});
    defaultsToParam_();
  }

  void TransitionTSVFile::updateMembers_()
  {
    rt_interpretation_ = param_.getValue("retentionTimeInterpretation").toString();
    override_group_label_check_ = param_.getValue("override_group_label_check").toString() == "true";
    force_invalid_mods_ = param_.getValue("force_invalid_mods").toString() == "true";
  }

  void TransitionTSVFile::convertTSVToTargetedExperiment(const std::string& filename, FileTypes::Type,
                                                         Glimra::LightTargetedExperiment& experiment)
  {
    if (!File::exists(filename)) throw Exception::FileNotFound(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, filename);
    std::ifstream in(filename, std::ios::binary);
    if (!in) throw Exception::FileNotReadable(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, filename);
    std::string header;
    if (!std::getline(in, header) || StringUtils::trim(header).empty())
    {
      throw Exception::FileEmpty(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, filename);
    }
    if (!header.empty() && header.back() == '\r') header.pop_back();
    if (StringUtils::startsWith(header, "\xEF\xBB\xBF")) header.erase(0, 3);
    const char sep = header.find('\t') != std::string::npos ? '\t' : (header.find(',') != std::string::npos ? ',' : ';');

    std::vector<std::string_view> fields;
    splitLine(header, sep, fields);
    std::vector<std::string> names;
    for (auto f : fields) names.emplace_back(unquote(f));

    // Column positions: exact names first (in alias order), then case-insensitive.
    std::vector<int> pos(COLUMN_COUNT, -1);
    const auto& aliases = columnNames();
    for (int c = 0; c < COLUMN_COUNT; ++c)
    {
      for (int pass = 0; pass < 2 && pos[c] < 0; ++pass)
      {
        for (const auto& alias : aliases[c])
        {
          for (std::size_t k = 0; k < names.size() && pos[c] < 0; ++k)
          {
            if (pass == 0 ? names[k] == alias : StringUtils::equalsIgnoreCase(names[k], alias)) pos[c] = static_cast<int>(k);
          }
          if (pos[c] >= 0) break;
        }
      }
    }
    auto missing = [&](int c) {
      throw Exception::ParseError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, filename,
                                  "the transition list lacks the required column '" + aliases[c][0] +
                                    "' (accepted names: " + StringUtils::join(aliases[c], ", ") + ")");
    };
    for (int c : {PRECURSOR_MZ, PRODUCT_MZ, LIBRARY_INTENSITY, NORMALIZED_RT})
      if (pos[c] < 0) missing(c);
    if (pos[PEPTIDE_SEQUENCE] < 0 && pos[MODIFIED_SEQUENCE] < 0 && pos[COMPOUND_NAME] < 0) missing(PEPTIDE_SEQUENCE);

    experiment.clear();
    std::unordered_map<std::string, std::size_t> compound_index;
    std::unordered_map<std::string, std::size_t> protein_index;
    const double rt_factor = rt_interpretation_ == "minutes" ? 60.0 : 1.0;

    const std::uintmax_t file_size = File::fileSize(filename);
    startProgress(0, static_cast<std::int64_t>(file_size), "loading transition list");
    std::string line;
    std::size_t row = 1;
    std::uint64_t bytes = header.size() + 1;
    std::vector<Glimra::LightModification> mods;
    while (std::getline(in, line))
    {
      ++row;
      bytes += line.size() + 1;
      if ((row & 0x3fff) == 0) setProgress(static_cast<std::int64_t>(bytes));
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (StringUtils::trimView(line).empty()) continue;
      splitLine(line, sep, fields);
      auto field = [&](int c) -> std::string_view {
        if (pos[c] < 0 || static_cast<std::size_t>(pos[c]) >= fields.size()) return {};
        return unquote(fields[static_cast<std::size_t>(pos[c])]);
      };
      auto where = [&](int c) { return filename + " (line " + std::to_string(row) + ", column " + aliases[c][0] + ")"; };
      auto number = [&](int c, double fallback) {
        const std::string_view v = field(c);
        if (v.empty()) return fallback;
        double d = 0;
        if (!StringUtils::tryToDouble(v, d))
          throw Exception::ParseError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, where(c),
                                      "not a number: '" + std::string(v) + "'");
        return d;
      };
      auto integer = [&](int c, int fallback) {
        const double d = number(c, fallback);
        if (d != static_cast<int>(d))
          throw Exception::ParseError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, where(c), "not an integer");
        return static_cast<int>(d);
      };
      if (field(PRECURSOR_MZ).empty()) missing(PRECURSOR_MZ);

      Glimra::LightTransition t;
      t.precursor_mz = number(PRECURSOR_MZ, 0);
      t.product_mz = number(PRODUCT_MZ, 0);
      t.library_intensity = number(LIBRARY_INTENSITY, 0);
      t.fragment_charge = integer(PRODUCT_CHARGE, 0);
      t.fragment_type = std::string(field(FRAGMENT_TYPE));
      t.fragment_nr = integer(FRAGMENT_NUMBER, -1);
      t.decoy = isTrue(field(DECOY));
      t.precursor_im = number(PRECURSOR_IM, -1);
      if (pos[DETECTING] >= 0 && !field(DETECTING).empty()) t.detecting_transition = isTrue(field(DETECTING));
      if (pos[IDENTIFYING] >= 0 && !field(IDENTIFYING).empty()) t.identifying_transition = isTrue(field(IDENTIFYING));
      if (pos[QUANTIFYING] >= 0 && !field(QUANTIFYING).empty()) t.quantifying_transition = isTrue(field(QUANTIFYING));
      if (isTrue(field(EXCLUDE)))
      {
        t.detecting_transition = false;
        t.quantifying_transition = false;
      }
      t.annotation = std::string(field(ANNOTATION));
      if (t.annotation.empty() && !t.fragment_type.empty() && t.fragment_nr > 0)
      {
        t.annotation = t.fragment_type + std::to_string(t.fragment_nr);
        const std::string_view loss = field(FRAGMENT_LOSS);
        if (!loss.empty() && !StringUtils::equalsIgnoreCase(loss, "noloss")) t.annotation += "-" + std::string(loss);
        if (t.fragment_charge > 1) t.annotation += "^" + std::to_string(t.fragment_charge);
      }

      // The precursor: one compound per transition group.
      std::string modified(field(MODIFIED_SEQUENCE));
      while (!modified.empty() && modified.front() == '_') modified.erase(0, 1);
      while (!modified.empty() && modified.back() == '_') modified.pop_back();
      std::string sequence(field(PEPTIDE_SEQUENCE));
      const int charge = integer(PRECURSOR_CHARGE, 0);
      std::string group(field(GROUP_ID));
      if (group.empty())
      {
        const std::string name = !modified.empty() ? modified : (!sequence.empty() ? sequence : std::string(field(COMPOUND_NAME)));
        if (name.empty())
          throw Exception::ParseError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, where(PEPTIDE_SEQUENCE),
                                      "no peptide sequence or compound name");
        group = name + "_" + std::to_string(charge) + (t.decoy ? "_decoy" : "");
      }
      t.peptide_ref = group;
      t.transition_name = std::string(field(TRANSITION_ID));
      if (t.transition_name.empty()) t.transition_name = group + "_" + std::to_string(row - 1);

      auto [it, inserted] = compound_index.emplace(group, experiment.compounds.size());
      if (inserted)
      {
        Glimra::LightCompound c;
        c.id = group;
        c.charge = charge;
        c.precursor_mz = t.precursor_mz;
        c.rt = number(NORMALIZED_RT, 0) * rt_factor;
        c.drift_time = t.precursor_im;
        c.decoy = t.decoy;
        c.peptide_group_label = std::string(field(PEPTIDE_GROUP_LABEL));
        c.gene_name = std::string(field(GENE_NAME));
        c.compound_name = std::string(field(COMPOUND_NAME));
        if (!modified.empty() || !sequence.empty())
        {
          const std::string residues = GlimraDataAccessHelper::parseModifiedSequence(
            modified.empty() ? sequence : modified, mods);
          if (sequence.empty()) sequence = residues;
          if (!force_invalid_mods_ && !modified.empty() && residues != sequence)
          {
            throw Exception::ParseError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, where(MODIFIED_SEQUENCE),
                                        "modified sequence '" + modified + "' does not match sequence '" + sequence +
                                          "' (set force_invalid_mods to accept it)");
          }
          c.sequence = sequence;
          c.full_peptide_name = modified.empty() ? sequence : modified;
          c.modifications = mods;
        }
        for (const auto& p : StringUtils::split(field(PROTEIN_ID), ';'))
        {
          const std::string acc = StringUtils::trim(p);
          if (acc.empty()) continue;
          c.protein_refs.push_back(acc);
          if (protein_index.emplace(acc, experiment.proteins.size()).second)
            experiment.proteins.push_back(Glimra::LightProtein{acc, ""});
        }
        experiment.compounds.push_back(std::move(c));
      }
      else if (!override_group_label_check_)
      {
        const auto& c = experiment.compounds[it->second];
        if (std::abs(c.precursor_mz - t.precursor_mz) > 1e-4 || (charge != 0 && c.charge != 0 && c.charge != charge))
        {
          throw Exception::ParseError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, filename + " (line " + std::to_string(row) + ")",
                                      "transition group '" + group +
                                        "' has rows with different precursor m/z or charge (set override_group_label_check to accept it)");
        }
      }
      experiment.transitions.push_back(std::move(t));
    }
    endProgress();
  }

  void TransitionTSVFile::convertLightTargetedExperimentToTSV(const std::string& filename,
                                                              const Glimra::LightTargetedExperiment& experiment)
  {
    AtomicFileWriter writer(filename);
    std::ostream& out = writer.stream();
    out << "PrecursorMz\tProductMz\tPrecursorCharge\tProductCharge\tLibraryIntensity\tNormalizedRetentionTime\t"
           "PeptideSequence\tModifiedPeptideSequence\tPeptideGroupLabel\tCompoundName\tProteinId\tGeneName\t"
           "FragmentType\tFragmentSeriesNumber\tAnnotation\tTransitionGroupId\tTransitionId\tDecoy\t"
           "DetectingTransition\tIdentifyingTransition\tQuantifyingTransition\tPrecursorIonMobility\n";
    std::unordered_map<std::string, std::size_t> index;
    for (std::size_t i = 0; i < experiment.compounds.size(); ++i) index.emplace(experiment.compounds[i].id, i);
    startProgress(0, static_cast<std::int64_t>(experiment.transitions.size()), "writing transition list");
    std::string line;
    std::size_t n = 0;
    for (const auto& t : experiment.transitions)
    {
      if ((++n & 0xffff) == 0) setProgress(static_cast<std::int64_t>(n));
      auto it = index.find(t.peptide_ref);
      if (it == index.end())
      {
        throw Exception::IllegalArgument(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                         "transition '" + t.transition_name + "' refers to unknown precursor '" +
                                           t.peptide_ref + "'");
      }
      const auto& c = experiment.compounds[it->second];
      line.clear();
      auto num = [&line](double v) { StringUtils::appendToStr(line, v); line += '\t'; };
      auto txt = [&line](const std::string& v) { line += v; line += '\t'; };
      num(t.precursor_mz);
      num(t.product_mz);
      txt(std::to_string(c.charge));
      txt(std::to_string(t.fragment_charge));
      num(t.library_intensity);
      num(c.rt);
      txt(c.sequence);
      txt(c.full_peptide_name);
      txt(c.peptide_group_label);
      txt(c.compound_name);
      txt(StringUtils::join(c.protein_refs, ";"));
      txt(c.gene_name);
      txt(t.fragment_type);
      txt(t.fragment_nr < 0 ? std::string() : std::to_string(t.fragment_nr));
      txt(t.annotation);
      txt(t.peptide_ref);
      txt(t.transition_name);
      txt(t.decoy ? "1" : "0");
      txt(t.detecting_transition ? "1" : "0");
      txt(t.identifying_transition ? "1" : "0");
      txt(t.quantifying_transition ? "1" : "0");
      StringUtils::appendToStr(line, t.precursor_im >= 0 ? t.precursor_im : c.drift_time);
      line += '\n';
      out << line;
    }
    writer.commit();
    endProgress();
  }
} // namespace Zelvor

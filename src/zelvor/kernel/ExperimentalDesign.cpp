/*
 * Keeps an experiment's layout in two tables. The file section has one row per (spectra file,
 * label) pair, carrying the fraction, the fraction group and a 0-based sample row. The sample
 * section has named factor columns, with the sample name in the first column. Most queries walk
 * the file rows in order and count or map distinct values. fromConsensusMap builds both tables
 * from a consensus map's column headers, and annotateColumnHeaders writes the file rows back onto
 * such headers.
 */
#include <zelvor/base/Exception.h>
#include <zelvor/kernel/ConsensusMap.h>
#include <zelvor/kernel/ExperimentalDesign.h>

#include <algorithm>
#include <filesystem>

namespace Zelvor
{
  namespace
  {
    // Cuts after the last '/' or '\\', so both separators work: "/data/run1.mzML" gives
    // "run1.mzML", a path ending in a separator gives an empty string, and a path without a
    // separator comes back whole.
    std::string basenameOf(const std::string& path)
    {
      const auto pos = path.find_last_of("/\\");
      return pos == std::string::npos ? path : path.substr(pos + 1);
    }
  } // namespace

  ExperimentalDesign::SampleSection::SampleSection(const std::vector<std::string>& columns)
  {
    // An empty list is ignored, so columns_ always keeps the sample name column; getFactors and
    // hasFactor rely on this when they skip it with begin() + 1.
    if (!columns.empty()) columns_ = columns;
  }

  std::vector<std::string> ExperimentalDesign::SampleSection::getFactors() const
  {
    return {columns_.begin() + 1, columns_.end()};
  }

  bool ExperimentalDesign::SampleSection::hasFactor(const std::string& factor) const
  {
    // The search starts at the second column, so the sample name column never counts as a factor.
    return std::find(columns_.begin() + 1, columns_.end(), factor) != columns_.end();
  }

  std::vector<std::string> ExperimentalDesign::SampleSection::getSampleNames() const
  {
    std::vector<std::string> names;
    for (const auto& row : rows_) names.push_back(row.front());
    return names;
  }

  unsigned ExperimentalDesign::SampleSection::getSampleRow(const std::string& name) const
  {
    const auto it = index_.find(name);
    if (it == index_.end()) throw Exception::ElementNotFound(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, "sample " + name);
    return it->second;
  }

  std::string ExperimentalDesign::SampleSection::getFactorValue(const std::string& sample_name, const std::string& factor) const
  {
    return getFactorValue(getSampleRow(sample_name), factor);
  }

  std::string ExperimentalDesign::SampleSection::getFactorValue(unsigned sample_row, const std::string& factor) const
  {
    // The search starts at the first column, so asking for the sample name column returns the
    // sample's name. ElementNotFound is thrown both for an unknown factor and for a row past the
    // end.
    const auto it = std::find(columns_.begin(), columns_.end(), factor);
    if (it == columns_.end() || sample_row >= rows_.size())
    {
      throw Exception::ElementNotFound(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, "factor " + factor);
    }
    const auto& row = rows_[sample_row];
    const std::size_t column = std::size_t(it - columns_.begin());
    // addSample pads rows to the column count; the empty string covers any row that is shorter
    // than the columns.
    return column < row.size() ? row[column] : std::string();
  }

  unsigned ExperimentalDesign::SampleSection::addSample(const std::string& name, const std::vector<std::string>& values)
  {
    const auto it = index_.find(name);
    if (it != index_.end()) return it->second;
    std::vector<std::string> row{name};
    row.insert(row.end(), values.begin(), values.end());
    // A repeated name returns its existing row with its values unchanged. Missing values are
    // padded with empty strings and extra ones are dropped: with columns {"Sample", "Condition",
    // "Replicate"}, addSample("A", {"ctrl"}) stores {"A", "ctrl", ""}.
    row.resize(columns_.size());
    rows_.push_back(std::move(row));
    const unsigned index = unsigned(rows_.size() - 1);
    index_[name] = index;
    return index;
  }

  ExperimentalDesign::ExperimentalDesign(MSFileSection ms_file_section, SampleSection sample_section)
    : ms_file_section_(std::move(ms_file_section)), sample_section_(std::move(sample_section))
  {
  }

  void ExperimentalDesign::setMSFileSection(const MSFileSection& section) { ms_file_section_ = section; }

  unsigned ExperimentalDesign::getNumberOfLabels() const
  {
    unsigned labels = 0;
    // Labels are 1-based, so the highest label is the label count; an empty section gives 0.
    for (const auto& row : ms_file_section_) labels = std::max(labels, row.label);
    return labels;
  }

  // Counts distinct full paths, so a file with several label rows counts once.
  unsigned ExperimentalDesign::getNumberOfMSFiles() const { return unsigned(getFileNames(false).size()); }

  unsigned ExperimentalDesign::getNumberOfFractions() const
  {
    std::set<unsigned> fractions;
    for (const auto& row : ms_file_section_) fractions.insert(row.fraction);
    return unsigned(fractions.size());
  }

  unsigned ExperimentalDesign::getNumberOfFractionGroups() const
  {
    std::set<unsigned> groups;
    for (const auto& row : ms_file_section_) groups.insert(row.fraction_group);
    return unsigned(groups.size());
  }

  unsigned ExperimentalDesign::getNumberOfSamples() const
  {
    // The sample section wins; only when it has no rows are the distinct sample indices of the
    // file rows counted.
    if (sample_section_.getNumberOfSamples() > 0) return unsigned(sample_section_.getNumberOfSamples());
    std::set<unsigned> samples;
    for (const auto& row : ms_file_section_) samples.insert(row.sample);
    return unsigned(samples.size());
  }

  bool ExperimentalDesign::sameNrOfMSFilesPerFraction() const
  {
    std::map<unsigned, std::set<std::string>> files_per_group;
    // Each group holds a set, so label rows repeating a path count once. Groups {a, b} and {c}
    // give counts {2, 1} and false; an empty section gives true.
    for (const auto& row : ms_file_section_) files_per_group[row.fraction_group].insert(row.path);
    std::set<std::size_t> counts;
    for (const auto& [group, files] : files_per_group) counts.insert(files.size());
    return counts.size() <= 1;
  }

  std::vector<std::string> ExperimentalDesign::getFileNames(bool basename) const
  {
    std::vector<std::string> names;
    std::set<std::string> seen;
    for (const auto& row : ms_file_section_)
    {
      const std::string name = basename ? basenameOf(row.path) : row.path;
      // Keeps first-appearance order. With basename set, files in different directories that share
      // a basename collapse into one name.
      if (seen.insert(name).second) names.push_back(name);
    }
    return names;
  }

  std::map<unsigned, std::vector<std::string>> ExperimentalDesign::getFractionToMSFilesMapping() const
  {
    std::map<unsigned, std::vector<std::string>> mapping;
    for (const auto& row : ms_file_section_) mapping[row.fraction].push_back(row.path);
    return mapping;
  }

  namespace
  {
    template <typename Field>
    std::map<std::pair<std::string, unsigned>, unsigned> pathLabelMapping(const ExperimentalDesign::MSFileSection& section, bool basename,
                                                                          Field field)
    {
      std::map<std::pair<std::string, unsigned>, unsigned> mapping;
      // emplace keeps the first row for a repeated (name, label) key, which also happens when
      // basename folds two directories together.
      for (const auto& row : section) mapping.emplace(std::make_pair(basename ? basenameOf(row.path) : row.path, row.label), field(row));
      return mapping;
    }
  } // namespace

  std::map<std::pair<std::string, unsigned>, unsigned> ExperimentalDesign::getPathLabelToFractionGroupMapping(bool basename) const
  {
    return pathLabelMapping(ms_file_section_, basename, [](const MSFileSectionEntry& r) { return r.fraction_group; });
  }

  std::map<std::pair<std::string, unsigned>, unsigned> ExperimentalDesign::getPathLabelToSampleMapping(bool basename) const
  {
    return pathLabelMapping(ms_file_section_, basename, [](const MSFileSectionEntry& r) { return r.sample; });
  }

  std::map<std::pair<std::string, unsigned>, unsigned> ExperimentalDesign::getPathLabelToFractionMapping(bool basename) const
  {
    return pathLabelMapping(ms_file_section_, basename, [](const MSFileSectionEntry& r) { return r.fraction; });
  }

  std::size_t ExperimentalDesign::filterByBasenames(const std::set<std::string>& basenames)
  {
    std::set<std::string> removed;
    MSFileSection kept;
    for (const auto& row : ms_file_section_)
    {
      // Rows are matched by basename only and keep their order; the return value counts the
      // distinct full paths of the dropped rows.
      if (basenames.count(basenameOf(row.path))) kept.push_back(row);
      else removed.insert(row.path);
    }
    ms_file_section_ = std::move(kept);
    return removed.size();
  }

  std::size_t ExperimentalDesign::annotateColumnHeaders(ConsensusMap& map) const
  {
    std::map<std::pair<std::string, unsigned>, const MSFileSectionEntry*> rows;
    // Headers are matched by file basename and label, and the first row wins for a repeated key.
    // The stored pointers stay valid because this method is const.
    for (const auto& row : ms_file_section_) rows.emplace(std::make_pair(basenameOf(row.path), row.label), &row);
    std::size_t unmatched = 0;
    for (auto& [index, header] : map.getColumnHeaders())
    {
      const auto it = rows.find({basenameOf(header.filename), header.getLabelAsUInt(map.getExperimentType())});
      if (it == rows.end())
      {
        ++unmatched;
        // A header without a row keeps its existing meta values.
        continue;
      }
      const MSFileSectionEntry& row = *it->second;
      header.setMetaValue("fraction", row.fraction);
      header.setMetaValue("fraction_group", row.fraction_group);
      header.setMetaValue("sample", row.sample);
      header.setMetaValue("sample_name", row.sample_name);
    }
    return unmatched;
  }

  ExperimentalDesign ExperimentalDesign::fromConsensusMap(const ConsensusMap& map)
  {
    // Files in column order; every file is its own fraction group with fraction 1.
    const bool labelled = map.getExperimentType() != "label-free";
    std::map<std::string, unsigned> group_of_file;
    MSFileSection section;
    SampleSection samples;
    for (const auto& [index, header] : map.getColumnHeaders())
    {
      // A new file gets the next group number and a repeated file keeps its first one: headers a,
      // b, a give groups 1, 2, 1.
      const auto inserted = group_of_file.emplace(header.filename, unsigned(group_of_file.size() + 1));
      MSFileSectionEntry row;
      row.path = header.filename;
      row.fraction_group = inserted.first->second;
      row.fraction = 1;
      row.label = header.getLabelAsUInt(map.getExperimentType());
      // Labelled maps name each sample after the running header count, giving one sample per
      // header. Label-free maps name it after the fraction group, so all headers of one file share
      // a sample.
      row.sample_name = labelled ? std::to_string(section.size() + 1) : std::to_string(row.fraction_group);
      // For a repeated name, addSample returns the existing 0-based row, so headers that share a
      // name share a sample index.
      row.sample = samples.addSample(row.sample_name);
      section.push_back(row);
    }
    return ExperimentalDesign(std::move(section), std::move(samples));
  }
} // namespace Zelvor

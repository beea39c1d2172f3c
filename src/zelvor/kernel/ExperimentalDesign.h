// The layout of an experiment: which spectra file holds which fraction, label (channel) and sample.
#pragma once

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace Zelvor
{
  class ConsensusMap;

  class ExperimentalDesign
  {
  public:
    // One row of the file section: one (spectra file, label) pair.
    struct MSFileSectionEntry
    {
      unsigned fraction_group = 1; // 1-based
      unsigned fraction = 1;       // 1-based
      std::string path;
      unsigned label = 1;          // 1-based channel number
      unsigned sample = 0;         // 0-based index into the sample section
      std::string sample_name;

      bool operator==(const MSFileSectionEntry& other) const = default;
    };
    using MSFileSection = std::vector<MSFileSectionEntry>;

    // Per-sample factors (condition, replicate, ...): one row per sample, named columns.
    class SampleSection
    {
    public:
      SampleSection() = default;
      SampleSection(const std::vector<std::string>& factors); // first factor: the sample name column

      // Column names after the sample name column.
      std::vector<std::string> getFactors() const;
      const std::vector<std::string>& getColumns() const { return columns_; }
      bool hasFactor(const std::string& factor) const;
      std::size_t getNumberOfSamples() const { return rows_.size(); }
      std::vector<std::string> getSampleNames() const;
      bool hasSample(const std::string& name) const { return index_.count(name) > 0; }
      // 0-based row of a sample; throws ElementNotFound.
      unsigned getSampleRow(const std::string& name) const;
      // Value of a factor for a sample (by name or row); throws ElementNotFound.
      std::string getFactorValue(const std::string& sample_name, const std::string& factor) const;
      std::string getFactorValue(unsigned sample_row, const std::string& factor) const;
      // Adds a sample row; values are in column order without the sample name. Returns its row.
      unsigned addSample(const std::string& name, const std::vector<std::string>& values = {});
      const std::vector<std::vector<std::string>>& getRows() const { return rows_; }

      bool operator==(const SampleSection& other) const { return columns_ == other.columns_ && rows_ == other.rows_; }

    private:
      std::vector<std::string> columns_ = {"Sample"};
      std::vector<std::vector<std::string>> rows_; // full rows, sample name first
      std::map<std::string, unsigned> index_;
    };

    ExperimentalDesign() = default;
    ExperimentalDesign(MSFileSection ms_file_section, SampleSection sample_section);

    const MSFileSection& getMSFileSection() const { return ms_file_section_; }
    void setMSFileSection(const MSFileSection& section);
    const SampleSection& getSampleSection() const { return sample_section_; }
    void setSampleSection(const SampleSection& section) { sample_section_ = section; }

    unsigned getNumberOfLabels() const;
    unsigned getNumberOfMSFiles() const;
    unsigned getNumberOfFractions() const;
    unsigned getNumberOfFractionGroups() const;
    unsigned getNumberOfSamples() const;
    bool isFractionated() const { return getNumberOfFractions() > 1; }
    // Whether every fraction group holds the same number of spectra files.
    bool sameNrOfMSFilesPerFraction() const;

    // Distinct spectra file paths in order of first appearance.
    std::vector<std::string> getFileNames(bool basename) const;
    // fraction -> paths in row order (a path once per label row).
    std::map<unsigned, std::vector<std::string>> getFractionToMSFilesMapping() const;
    // (path or basename, label) -> fraction group / sample row / fraction.
    std::map<std::pair<std::string, unsigned>, unsigned> getPathLabelToFractionGroupMapping(bool basename) const;
    std::map<std::pair<std::string, unsigned>, unsigned> getPathLabelToSampleMapping(bool basename) const;
    std::map<std::pair<std::string, unsigned>, unsigned> getPathLabelToFractionMapping(bool basename) const;

    // Keeps only rows whose spectra file basename is in the set; returns the number of distinct files removed.
    std::size_t filterByBasenames(const std::set<std::string>& basenames);

    // Annotates every column header with "fraction", "fraction_group", "sample" and "sample_name" from the row
    // of its (file basename, label); returns the number of headers without a row.
    std::size_t annotateColumnHeaders(ConsensusMap& map) const;

    // A design read from a consensus map's column headers: label-free maps get one fraction group per file,
    // labelled maps one sample per (file, channel).
    static ExperimentalDesign fromConsensusMap(const ConsensusMap& map);

    bool operator==(const ExperimentalDesign& other) const
    {
      return ms_file_section_ == other.ms_file_section_ && sample_section_ == other.sample_section_;
    }

  private:
    MSFileSection ms_file_section_;
    SampleSection sample_section_;
  };
} // namespace Zelvor

// Run metadata: instrument, source files, software, sample, start time. CV terms and user
// params without a member are meta values (e.g. the instrument's "instrument serial number").
#pragma once

#include <zelvor/kernel/MetaInfoInterface.h>

#include <string>
#include <vector>

namespace Zelvor
{
  // One CV term as written in a file (accession, name, value, unit accession and name).
  struct CVTermEntry
  {
    std::string accession;
    std::string name;
    std::string value;
    std::string unit_accession;
    std::string unit_name;
    bool operator==(const CVTermEntry& other) const = default;
  };

  class Instrument : public MetaInfoInterface
  {
  public:
    // Instrument model name (the CV term name, e.g. "Q Exactive").
    const std::string& getName() const { return name_; }
    void setName(const std::string& name) { name_ = name; }
    // CV accession of the model; empty when unknown.
    const std::string& getModelAccession() const { return model_accession_; }
    void setModelAccession(const std::string& accession) { model_accession_ = accession; }
    const std::string& getVendor() const { return vendor_; }
    void setVendor(const std::string& vendor) { vendor_ = vendor; }
    // Components (source, analyzers, detectors) in order: element name and its CV terms.
    struct Component
    {
      std::string kind; // "source", "analyzer" or "detector"
      int order = 0;
      std::vector<CVTermEntry> terms;
      bool operator==(const Component& other) const = default;
    };
    const std::vector<Component>& getComponents() const { return components_; }
    std::vector<Component>& getComponents() { return components_; }
    bool operator==(const Instrument& other) const = default;

  private:
    std::string name_;
    std::string model_accession_;
    std::string vendor_;
    std::vector<Component> components_;
  };

  class SourceFile : public MetaInfoInterface
  {
  public:
    const std::string& getNameOfFile() const { return name_; }
    void setNameOfFile(const std::string& name) { name_ = name; }
    const std::string& getPathToFile() const { return path_; }
    void setPathToFile(const std::string& path) { path_ = path; }
    // CV terms describing the file (native id format, file format, checksum).
    const std::vector<CVTermEntry>& getTerms() const { return terms_; }
    std::vector<CVTermEntry>& getTerms() { return terms_; }
    bool operator==(const SourceFile& other) const = default;

  private:
    std::string name_;
    std::string path_;
    std::vector<CVTermEntry> terms_;
  };

  class ExperimentalSettings : public MetaInfoInterface
  {
  public:
    const Instrument& getInstrument() const { return instrument_; }
    Instrument& getInstrument() { return instrument_; }
    void setInstrument(const Instrument& instrument) { instrument_ = instrument; }

    const std::vector<SourceFile>& getSourceFiles() const { return source_files_; }
    std::vector<SourceFile>& getSourceFiles() { return source_files_; }
    void setSourceFiles(const std::vector<SourceFile>& files) { source_files_ = files; }

    // Start of the acquisition as written in the file (ISO 8601), empty when unknown.
    const std::string& getStartTimeStamp() const { return start_time_stamp_; }
    void setStartTimeStamp(const std::string& stamp) { start_time_stamp_ = stamp; }

    // Identifier of the run (mzML run/@id).
    const std::string& getRunID() const { return run_id_; }
    void setRunID(const std::string& id) { run_id_ = id; }
    const std::string& getLoadedFilePath() const { return loaded_file_path_; }
    void setLoadedFilePath(const std::string& path) { loaded_file_path_ = path; }

    // File content terms (MS1 spectrum, MSn spectrum, ...).
    const std::vector<CVTermEntry>& getFileContent() const { return file_content_; }
    std::vector<CVTermEntry>& getFileContent() { return file_content_; }

    bool operator==(const ExperimentalSettings& other) const = default;

  private:
    Instrument instrument_;
    std::vector<SourceFile> source_files_;
    std::string start_time_stamp_;
    std::string run_id_;
    std::string loaded_file_path_;
    std::vector<CVTermEntry> file_content_;
  };
} // namespace Zelvor

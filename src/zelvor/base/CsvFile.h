// Delimited text tables (TSV, CSV): read into rows of fields, and written back.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace Zelvor
{
  class CsvFile
  {
  public:
    CsvFile() = default;
    // Loads at once; see load().
    CsvFile(const std::string& filename, char separator = ',', bool quoted = false, int line_count = -1);

    // Reads the file as rows split at `separator`. With `quoted`, a field enclosed in double
    // quotes may hold separators, line breaks and doubled quotes ("") and is delivered without
    // its quotes; without it, quotes are ordinary characters. Line ends may be "\n" or "\r\n".
    // An empty line is a row without fields. `line_count` limits the rows read (-1: all).
    // Throws FileNotFound, FileNotReadable, or ParseError for an unterminated quote.
    void load(const std::string& filename, char separator = ',', bool quoted = false, int line_count = -1);

    // Writes every row, fields joined by the separator of the last load (or setSeparator).
    // In quoted mode a field holding the separator, a quote, or a line break is quoted.
    // Written under a temporary name beside the target and renamed when complete
    // (AtomicFileWriter); throws UnableToCreateFile naming the file when it cannot be written.
    void store(const std::string& filename) const;

    std::size_t rowCount() const { return rows_.size(); }

    // Copies row `index` into `fields`; false (fields cleared) when there is no such row.
    bool getRow(std::size_t index, std::vector<std::string>& fields) const;
    const std::vector<std::vector<std::string>>& rows() const { return rows_; }

    void addRow(const std::vector<std::string>& fields) { rows_.push_back(fields); }
    void clear() { rows_.clear(); }

    void setSeparator(char separator) { separator_ = separator; }
    char getSeparator() const { return separator_; }
    void setQuoted(bool quoted) { quoted_ = quoted; }
    bool isQuoted() const { return quoted_; }

  private:
    std::vector<std::vector<std::string>> rows_;
    char separator_ = ',';
    bool quoted_ = false;
  };
} // namespace Zelvor

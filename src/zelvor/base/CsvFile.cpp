/*
 * Reads and writes delimited text tables held as rows_ of string fields. load() either splits each
 * line on the separator or, in quoted mode, runs a character state machine that honours doubled
 * quotes and quoted fields spanning lines. store() writes the rows back through AtomicFileWriter,
 * quoting only fields that need it.
 */
#include <zelvor/base/CsvFile.h>

#include <zelvor/base/AtomicFileWriter.h>
#include <zelvor/base/Exception.h>
#include <zelvor/base/File.h>

#include <fstream>

namespace Zelvor
{
  CsvFile::CsvFile(const std::string& filename, char separator, bool quoted, int line_count)
  {
    load(filename, separator, quoted, line_count);
  }

  void CsvFile::load(const std::string& filename, char separator, bool quoted, int line_count)
  {
    if (!File::exists(filename))
    {
      throw Exception::FileNotFound(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, filename);
    }
    std::ifstream in(filename, std::ios::binary);
    if (!in || File::isDirectory(filename))
    {
      throw Exception::FileNotReadable(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, filename);
    }
    // rows_ is cleared only after the open checks pass, so a missing or unreadable file keeps
    // earlier rows; the separator and mode are kept so that store() writes the same format.
    separator_ = separator;
    quoted_ = quoted;
    rows_.clear();

    std::string line;
    std::size_t line_number = 0;
    // line_count limits rows, not physical lines: a negative value reads all, and a quoted field
    // over several lines is still one row.
    while ((line_count < 0 || rows_.size() < static_cast<std::size_t>(line_count)) && std::getline(in, line))
    {
      ++line_number;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      std::vector<std::string> fields;
      if (line.empty())
      {
        rows_.push_back(std::move(fields));
        continue;
      }
      if (!quoted)
      {
        std::size_t start = 0;
        while (true)
        {
          const auto end = line.find(separator, start);
          // Empty fields are kept, so "a,,b" gives three fields and a trailing separator an empty
          // last one.
          fields.push_back(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
          if (end == std::string::npos) break;
          start = end + 1;
        }
        rows_.push_back(std::move(fields));
        continue;
      }
      // Quoted mode: a quoted field may continue on the following lines.
      const std::size_t first_line = line_number;
      std::string field;
      bool in_quotes = false;
      bool was_quoted = false;
      std::size_t i = 0;
      while (true)
      {
        if (i >= line.size())
        {
          if (!in_quotes) break;
          std::string next;
          // An open quote at the end of a line continues on the next, joined by a line feed; end
          // of file first is an error naming the row's first line.
          if (!std::getline(in, next))
          {
            throw Exception::ParseError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                        filename + ", line " + std::to_string(first_line),
                                        "quoted field is not closed");
          }
          ++line_number;
          if (!next.empty() && next.back() == '\r') next.pop_back();
          field += '\n';
          line = std::move(next);
          i = 0;
          continue;
        }
        const char c = line[i];
        if (in_quotes)
        {
          if (c == '"')
          {
            if (i + 1 < line.size() && line[i + 1] == '"')
            {
              field += '"';
              ++i;
            }
            else
            {
              in_quotes = false;
            }
          }
          else
          {
            field += c;
          }
        }
        else if (c == separator)
        {
          // After a closing quote, characters up to the separator are appended as text, so "ab"c
          // gives abc.
          fields.push_back(std::move(field));
          field.clear();
          was_quoted = false;
        }
        else if (c == '"' && !was_quoted && field.find_first_not_of(" \t") == std::string::npos)
        {
          field.clear(); // blanks before an opening quote are not part of the field
          in_quotes = true;
          was_quoted = true;
        }
        else
        {
          field += c;
        }
        ++i;
      }
      fields.push_back(std::move(field));
      rows_.push_back(std::move(fields));
    }
    if (in.bad())
    {
      throw Exception::FileNotReadable(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, filename);
    }
  }

  void CsvFile::store(const std::string& filename) const
  {
    AtomicFileWriter writer(filename);
    std::ostream& out = writer.stream();
    // Quoted mode quotes a field only if it holds the separator, a quote, CR or LF; inner quotes
    // are doubled.
    const std::string needs_quoting = std::string(1, separator_) + "\"\r\n";
    for (const auto& row : rows_)
    {
      for (std::size_t i = 0; i < row.size(); ++i)
      {
        if (i > 0) out << separator_;
        const std::string& field = row[i];
        if (!quoted_ || field.find_first_of(needs_quoting) == std::string::npos)
        {
          out << field;
          continue;
        }
        out << '"';
        for (char c : field)
        {
          if (c == '"') out << '"';
          out << c;
        }
        out << '"';
      }
      out << '\n';
    }
    // Until this commit nothing replaces filename; an exception while writing leaves an earlier
    // file untouched.
    writer.commit();
  }

  bool CsvFile::getRow(std::size_t index, std::vector<std::string>& fields) const
  {
    // An index past the end clears fields and returns false instead of throwing.
    if (index >= rows_.size())
    {
      fields.clear();
      return false;
    }
    fields = rows_[index];
    return true;
  }
} // namespace Zelvor

/*
 * Parses and writes tab-separated experimental designs made of a file section and an optional
 * sample section. load(path) only reads the lines and hands them to load(lines). That overload
 * cuts the lines into at most two tables at blank lines and maps header names to column positions.
 * It then builds the SampleSection first, followed by one MSFileSectionEntry per file row that
 * points into it. A single table doubles as the sample section, its non-file columns becoming
 * sample factors, while store() writes the two-section form and unfractionatedDesign() produces
 * lines in the same format for a plain list of files.
 */
#include <zelvor/base/Exception.h>
#include <zelvor/base/AtomicFileWriter.h>
#include <zelvor/format/experimentaldesign/ExperimentalDesignFile.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <map>

namespace Zelvor
{
  namespace
  {
    // Splits on every tab, so n tabs give n+1 cells, an empty line gives one empty cell and a
    // trailing tab gives a trailing empty cell; each cell is trimmed of spaces and line breaks and
    // then loses one enclosing pair of double quotes, so ` "a b" ` becomes `a b`.
    std::vector<std::string> splitTabs(const std::string& line)
    {
      std::vector<std::string> cells;
      std::size_t start = 0;
      while (true)
      {
        const auto tab = line.find('\t', start);
        std::string cell = line.substr(start, tab == std::string::npos ? std::string::npos : tab - start);
        // Trim blanks and a quoting pair.
        const auto first = cell.find_first_not_of(" \r\n");
        const auto last = cell.find_last_not_of(" \r\n");
        // first is npos only for an all-blank cell, which becomes empty; otherwise last is valid
        // too.
        cell = first == std::string::npos ? std::string() : cell.substr(first, last - first + 1);
        if (cell.size() >= 2 && cell.front() == '"' && cell.back() == '"') cell = cell.substr(1, cell.size() - 2);
        cells.push_back(cell);
        if (tab == std::string::npos) break;
        start = tab + 1;
      }
      return cells;
    }

    // Tabs count as blank here, so a line of only tabs ends a section instead of becoming a row of
    // empty cells.
    bool isBlank(const std::string& line) { return line.find_first_not_of(" \t\r\n") == std::string::npos; }

    // Accepts only a whole decimal number from 1 up to the unsigned maximum: "03" gives 3, while
    // "", "0", "-1", "+1", "2x" and values that overflow throw ParseError naming the column and
    // the file line.
    unsigned parseUnsigned(const std::string& text, const std::string& column, const std::string& name, std::size_t line)
    {
      unsigned value = 0;
      const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
      if (ec != std::errc() || end != text.data() + text.size() || value == 0)
      {
        throw Exception::ParseError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, name + ", line " + std::to_string(line),
                                    "column " + column + " needs a positive integer, found '" + text + "'");
      }
      return value;
    }

    // Header names outside this list are treated as sample factor columns.
    const std::vector<std::string> file_columns = {"Fraction_Group", "Fraction", "Spectra_Filepath", "Label", "Sample"};
  } // namespace

  // With two paths and channel_count 3, the rows for file 1 carry group 1, labels 1 to 3 and
  // samples 1 to 3, and the rows for file 2 carry group 2, labels 1 to 3 and samples 4 to 6. The
  // result holds only the header and file rows, so it loads as one table; channel_count 0 leaves
  // just the header.
  std::vector<std::string> ExperimentalDesignFile::unfractionatedDesign(const std::vector<std::string>& paths, unsigned channel_count)
  {
    std::vector<std::string> lines = {"Fraction_Group\tFraction\tSpectra_Filepath\tLabel\tSample"};
    unsigned sample = 1;
    for (std::size_t i = 0; i < paths.size(); ++i)
    {
      // Checked before any row of this file is added, since these characters would split the cell
      // or the line when the lines are read back.
      if (paths[i].find_first_of("\t\r\n") != std::string::npos)
      {
        throw Exception::InvalidParameter(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                          "The spectra file path '" + paths[i] +
                                            "' contains a tab or a line break, which cannot be written into an experimental design. "
                                            "Rename the file.");
      }
      for (unsigned channel = 1; channel <= channel_count; ++channel)
      {
        lines.push_back(std::to_string(i + 1) + "\t1\t" + paths[i] + "\t" + std::to_string(channel) + "\t" + std::to_string(sample++));
      }
    }
    return lines;
  }

  ExperimentalDesign ExperimentalDesignFile::load(const std::string& path, bool require_spectra_file)
  {
    if (!std::filesystem::exists(path)) throw Exception::FileNotFound(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, path);
    std::ifstream in(path);
    if (!in) throw Exception::FileNotReadable(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, path);
    // getline strips the newline but keeps a trailing carriage return, which splitTabs and isBlank
    // remove later.
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return load(lines, require_spectra_file, path);
  }

  ExperimentalDesign ExperimentalDesignFile::load(const std::vector<std::string>& lines, bool require_spectra_file, const std::string& name)
  {
    // Split into tables at blank lines, skipping comments.
    std::vector<std::vector<std::pair<std::size_t, std::vector<std::string>>>> tables(1);
    // Each kept row stores its 1-based line number, so messages point to the right line even
    // though comments and blanks are dropped.
    for (std::size_t i = 0; i < lines.size(); ++i)
    {
      const std::string& line = lines[i];
      // Comment lines are dropped before the blank test, so a comment never separates sections;
      // only a '#' in the first column counts.
      if (!line.empty() && line[0] == '#') continue;
      if (isBlank(line))
      {
        // A new table is opened only when the current one has rows, so runs of blank lines, and
        // blanks before the first row, count as one separator.
        if (!tables.back().empty()) tables.emplace_back();
        continue;
      }
      tables.back().emplace_back(i + 1, splitTabs(line));
    }
    // Drops the empty table left by trailing blank lines, so every remaining table has at least
    // its header row, which front() below relies on.
    if (tables.back().empty()) tables.pop_back();
    if (tables.empty()) throw Exception::ParseError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, name, "experimental design is empty");
    if (tables.size() > 2)
    {
      throw Exception::ParseError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, name,
                                  "experimental design has more than two sections");
    }

    const auto& file_table = tables[0];
    const auto& header = file_table.front().second;
    std::map<std::string, std::size_t> column;
    // emplace keeps the first position of a repeated header name, so a later duplicate column is
    // never read.
    for (std::size_t c = 0; c < header.size(); ++c) column.emplace(header[c], c);
    if (!column.count("Spectra_Filepath"))
    {
      throw Exception::ParseError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, name, "file section lacks the column Spectra_Filepath");
    }
    // Fraction_Group, Fraction, Label and Sample default when absent (unfractionated, label-free, one sample per file).
    std::vector<std::string> factor_columns;
    // Factor columns keep header order; in the two-section case they are not read, but they still
    // count toward each row's column count.
    for (const auto& h : header)
      if (std::find(file_columns.begin(), file_columns.end(), h) == file_columns.end()) factor_columns.push_back(h);
    const bool one_table = tables.size() == 1;

    std::vector<std::string> sample_columns{"Sample"};
    // With one table the sample section is Sample followed by the factors, so the check below
    // always passes there; with two tables it is the second table's header as written.
    if (one_table) sample_columns.insert(sample_columns.end(), factor_columns.begin(), factor_columns.end());
    else sample_columns = tables[1].front().second;
    if (sample_columns.empty() || sample_columns.front() != "Sample")
    {
      throw Exception::ParseError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, name, "sample section must start with the column Sample");
    }
    ExperimentalDesign::SampleSection samples(sample_columns);
    if (!one_table)
    {
      // Row 0 is the header. A sample's factor values are its cells after the first, in header
      // order.
      for (std::size_t r = 1; r < tables[1].size(); ++r)
      {
        const auto& [line_no, cells] = tables[1][r];
        if (cells.size() != sample_columns.size())
        {
          throw Exception::ParseError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, name + ", line " + std::to_string(line_no),
                                      "expected " + std::to_string(sample_columns.size()) + " columns");
        }
        if (samples.hasSample(cells[0]))
        {
          throw Exception::ParseError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, name + ", line " + std::to_string(line_no),
                                      "sample '" + cells[0] + "' listed twice");
        }
        samples.addSample(cells[0], {cells.begin() + 1, cells.end()});
      }
    }

    ExperimentalDesign::MSFileSection section;
    std::set<std::tuple<std::string, unsigned>> seen;
    // Row 0 is the header here as well.
    for (std::size_t r = 1; r < file_table.size(); ++r)
    {
      const auto& [line_no, row_cells] = file_table[r];
      const auto& cells = row_cells; // a plain reference: lambdas capture it with every compiler
      const std::string where = name + ", line " + std::to_string(line_no);
      if (cells.size() != header.size())
      {
        throw Exception::ParseError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, where, "expected " + std::to_string(header.size()) + " columns");
      }
      // Returns null when the header lacks the column, which selects the defaults below;
      // Spectra_Filepath was checked above, so its dereference is always valid.
      auto cell = [&](const std::string& c) -> const std::string* {
        const auto it = column.find(c);
        return it == column.end() ? nullptr : &cells[it->second];
      };
      ExperimentalDesign::MSFileSectionEntry row;
      row.path = *cell("Spectra_Filepath");
      // A missing Fraction_Group gives the 1-based position of the row among the file rows, so
      // each file is its own group; the third row gets group 3 and, with no Sample column either,
      // sample name "3".
      row.fraction_group = cell("Fraction_Group") ? parseUnsigned(*cell("Fraction_Group"), "Fraction_Group", name, line_no)
                                                  : unsigned(section.size() + 1);
      row.fraction = cell("Fraction") ? parseUnsigned(*cell("Fraction"), "Fraction", name, line_no) : 1;
      row.label = cell("Label") ? parseUnsigned(*cell("Label"), "Label", name, line_no) : 1;
      row.sample_name = cell("Sample") ? *cell("Sample") : std::to_string(row.fraction_group);
      // The same path may appear under several labels, but a repeated (path, label) pair is
      // rejected.
      if (!seen.emplace(row.path, row.label).second)
      {
        throw Exception::ParseError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, where,
                                    "spectra file '" + row.path + "' with label " + std::to_string(row.label) + " listed twice");
      }
      // With one table every file row also defines its sample, with the factor values taken from
      // the same row.
      if (one_table)
      {
        std::vector<std::string> values;
        for (const auto& f : factor_columns) values.push_back(*cell(f));
        row.sample = samples.addSample(row.sample_name, values);
      }
      else
      {
        // With two tables a file row may only refer to a sample defined in the sample section.
        if (!samples.hasSample(row.sample_name))
        {
          throw Exception::ParseError(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, where,
                                      "sample '" + row.sample_name + "' is missing from the sample section");
        }
        row.sample = samples.getSampleRow(row.sample_name);
      }
      if (require_spectra_file && !std::filesystem::exists(row.path))
      {
        // The message names the working directory for relative paths, since exists() resolves them
        // from there.
        const bool relative = std::filesystem::path(row.path).is_relative();
        throw Exception::FileNotFound(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, row.path,
                                      "spectra file named in column Spectra_Filepath of the experimental design " + where +
                                        (relative ? "; a relative path is taken from the working directory " +
                                                      std::filesystem::current_path().string() + ", not from the design's folder"
                                                  : std::string()));
      }
      section.push_back(std::move(row));
    }
    return ExperimentalDesign(std::move(section), std::move(samples));
  }

  // Every row is written with all five file columns, whatever columns the loaded design had,
  // followed by a blank line and the sample section, which load() reads back as two tables. Cells
  // are written unquoted.
  void ExperimentalDesignFile::store(const std::string& path, const ExperimentalDesign& design)
  {
    AtomicFileWriter file(path);
    std::ostream& out = file.stream();
    out << "Fraction_Group\tFraction\tSpectra_Filepath\tLabel\tSample\n";
    for (const auto& row : design.getMSFileSection())
    {
      out << row.fraction_group << '\t' << row.fraction << '\t' << row.path << '\t' << row.label << '\t' << row.sample_name << '\n';
    }
    out << '\n';
    const auto& samples = design.getSampleSection();
    const auto& columns = samples.getColumns();
    for (std::size_t c = 0; c < columns.size(); ++c) out << (c ? "\t" : "") << columns[c];
    out << '\n';
    for (const auto& row : samples.getRows())
    {
      for (std::size_t c = 0; c < row.size(); ++c) out << (c ? "\t" : "") << row[c];
      out << '\n';
    }
    // The file appears under path only through commit(), after the whole design has been written.
    file.commit();
  }
} // namespace Zelvor

// Reads and writes experimental design TSV files.
//
// Layout: a file section with the columns Fraction_Group, Fraction, Spectra_Filepath, Label and Sample
// (any order, tab-separated, one header line), optionally followed by a blank line and a sample section
// whose first column is Sample and whose other columns are sample factors (MSstats_Condition, ...).
// A single table whose extra columns follow the five file columns is read as both sections at once.
// Lines starting with '#' are comments.
#pragma once

#include <zelvor/kernel/ExperimentalDesign.h>

#include <string>
#include <vector>

namespace Zelvor
{
  class ExperimentalDesignFile
  {
  public:
    // Reads a design file. With require_spectra_file, every listed spectra file must exist (FileNotFound).
    // Missing file: FileNotFound; malformed content: ParseError.
    static ExperimentalDesign load(const std::string& path, bool require_spectra_file);
    // Reads a design from lines of text; `name` is the file name used in messages.
    static ExperimentalDesign load(const std::vector<std::string>& lines, bool require_spectra_file, const std::string& name);
    // The lines of a design in which every spectra file is its own fraction group (fraction 1) and every
    // (file, channel) its own sample, numbered from 1 over files and channels. A path holding a tab or a
    // line break cannot stand in a cell and throws InvalidParameter.
    static std::vector<std::string> unfractionatedDesign(const std::vector<std::string>& paths, unsigned channel_count);
    // Writes the two-section layout (temporary file, then rename).
    static void store(const std::string& path, const ExperimentalDesign& design);
  };
} // namespace Zelvor

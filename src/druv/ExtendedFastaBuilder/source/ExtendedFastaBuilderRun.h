// The conversion run of ExtendedFastaBuilder once its options are read and its data files
// located: name sources, streaming conversion into spools, PEFF assembly and statistics.
#pragma once

#include <functional>
#include <string>

namespace Zelvor
{
  struct ExtendedFastaBuilderSettings
  {
    std::string input;
    std::string output;
    std::string prefix;      // empty: sp/tr from the dataset
    std::string db_version;  // empty: from the input file name, else "unknown"
    std::string ptmlist;     // read when modifications are on
    std::string psimod_obo;  // may be empty
    std::string unimod_obo;  // may be empty
    bool annotation_identifiers = false;
    bool processing = true;
    bool modifications = true;
    bool variations = true;
    bool isoforms = true;
    bool canonical_features_on_isoforms = true;
  };

  // The DbVersion: the option when given, else the date in the input file name, else "unknown"
  // (with an information line saying which).
  std::string resolveDbVersion(const std::string& option, const std::string& input);

  // Returns 0, 5 (output or spool not writable) or 10 (nothing to write); `write_error`
  // receives the error lines. Parser exceptions pass through; spools are removed either way.
  int runExtendedFastaBuilder(const ExtendedFastaBuilderSettings& settings,
                              const std::function<void(const std::string&)>& write_error);
} // namespace Zelvor

// Words that mark decoy protein accessions, and regular expressions for them as prefix or suffix.
#pragma once

#include <zelvor_cli/TextHelpers.h>

namespace Zelvor::DecoyAffixes
{
  inline const StringList affixes{"decoy", "dec", "reverse", "rev", "reversed", "__id_decoy",
                                  "xxx", "shuffled", "shuffle", "pseudo", "random"};
  inline const std::string prefix_pattern = "^(" + joinStringList(affixes, "_*|") + "_*)";
  inline const std::string suffix_pattern = "(_" + joinStringList(affixes, "*|_") + ")$";
} // namespace Zelvor::DecoyAffixes

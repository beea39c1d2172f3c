// Label state of an identified peptide in an MS1-labelled experiment: the meta-value keys that
// describe which labels a hit carried and which channel it belongs to.
#pragma once

#include <string>
#include <vector>

namespace Zelvor
{
  class MS1LabelState
  {
  public:
    // "MS1Label:channel", "MS1Label:labeled_sequence", "MS1Label:removed_labels".
    static const std::vector<std::string>& keys();
  };
} // namespace Zelvor

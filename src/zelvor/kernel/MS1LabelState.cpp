/*
 * One function-local static list is built on the first call and shared by every caller.
 */
#include <zelvor/kernel/MS1LabelState.h>

namespace Zelvor
{
  const std::vector<std::string>& MS1LabelState::keys()
  {
    static const std::vector<std::string> names = {"MS1Label:channel", "MS1Label:labeled_sequence", "MS1Label:removed_labels"};
    return names;
  }
} // namespace Zelvor

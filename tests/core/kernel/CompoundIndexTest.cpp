// Compound positions by identifier: the same answers from a list named by its positions (read as
// numbers) as from any other list (a map of first occurrences).
#include <zelvor/kernel/CompoundIndex.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Zelvor;

namespace
{
  std::vector<Glimra::LightCompound> named(const std::vector<std::string>& ids)
  {
    std::vector<Glimra::LightCompound> compounds(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) compounds[i].id = ids[i];
    return compounds;
  }

  // Each id's position as a scan of the list for its first compound gives it.
  std::size_t firstNamed(const std::vector<Glimra::LightCompound>& compounds, const std::string& id)
  {
    for (std::size_t i = 0; i < compounds.size(); ++i)
      if (compounds[i].id == id) return i;
    return CompoundIndex::NONE;
  }
} // namespace

TEST(CompoundIndex, FindsTheFirstCompoundOfEveryNameWhetherNamedByPositionOrNot)
{
  std::vector<std::string> positional;
  for (int i = 0; i < 10000; ++i) positional.push_back(std::to_string(i)); // several blocks of the check
  std::vector<std::string> last_renamed = positional;
  last_renamed.back() = "10000";
  const std::vector<std::vector<std::string>> lists = {
    positional, last_renamed, {"0", "1", "1", "3"}, {"PEP_2", "PEP_1", "PEP_2"}, {"1", "0"}, {"00", "1"}, {}};
  const std::vector<std::string> asked = {"0",  "1",  "2",    "3",    "9999", "10000", "00",   "01", "",
                                          "-1", "+1", "PEP_1", "PEP_2", " 1",   "1 ",    "99999999999999999999999"};
  for (const auto& ids : lists)
  {
    const auto compounds = named(ids);
    const CompoundIndex index(compounds);
    for (const auto& id : asked)
      EXPECT_EQ(index.find(id), firstNamed(compounds, id)) << "'" << id << "' among " << ids.size() << " compounds";
  }
}

// The flat score record against std::map<std::string, double>, whose order and insert rules the
// working file's columns were laid out by.
#include <zelvor/format/grz/GRZScoreMap.h>

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace Zelvor;

namespace
{
  std::vector<std::pair<std::string, double>> entries(const GRZScoreMap& scores)
  {
    std::vector<std::pair<std::string, double>> out;
    for (const auto& entry : scores) out.emplace_back(entry.first.str(), entry.second);
    return out;
  }

  std::vector<std::pair<std::string, double>> entries(const std::map<std::string, double>& scores)
  {
    return {scores.begin(), scores.end()};
  }
} // namespace

// Random sets, overwrites, erasures, lookups and range inserts over names that share prefixes or
// differ in case only: the same entries in the same order as the tree after every step.
TEST(GRZScoreMap, FollowsTheTreeItReplaces)
{
  const std::vector<std::string> names = {"xcorr_shape", "xcorr_shape_weighted", "Xcorr_shape", "a", "",
                                          "library_corr", "ms1_ppm_diff", "massdev_score", "xcorr"};
  std::mt19937 random(7);
  std::uniform_int_distribution<std::size_t> pick(0, names.size() - 1);
  std::uniform_int_distribution<int> action(0, 4);
  GRZScoreMap flat;
  std::map<std::string, double> tree;
  for (int step = 0; step < 2000; ++step)
  {
    const std::string& name = names[pick(random)];
    switch (action(random))
    {
      case 0:
      case 1:
        flat[name] = step;
        tree[name] = step;
        break;
      case 2:
        EXPECT_EQ(flat.erase(name), tree.erase(name)) << step;
        break;
      case 3:
      {
        const GRZScoreMap more = {{name, -step}, {names[pick(random)], -step - 0.5}};
        flat.insert(more.begin(), more.end());
        for (const auto& entry : more) tree.insert({entry.first.str(), entry.second});
        break;
      }
      default:
        ASSERT_EQ(flat.count(name), tree.count(name)) << step;
        if (tree.count(name)) EXPECT_EQ(flat.at(name), tree.at(name)) << step;
        else EXPECT_THROW(flat.at(name), std::out_of_range);
    }
    ASSERT_EQ(entries(flat), entries(tree)) << step;
  }
  flat.eraseIf([](const auto& entry) { return entry.first.str().size() > 5; });
  std::erase_if(tree, [](const auto& entry) { return entry.first.size() > 5; });
  EXPECT_EQ(entries(flat), entries(tree));
}

// Names made on several threads at once are one name each: records compare equal.
TEST(GRZScoreMap, NamesFromManyThreadsAreOne)
{
  std::vector<GRZScoreMap> made(8);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < made.size(); ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) made[t]["threaded_score_" + std::to_string(i)] = i;
    });
  for (auto& thread : threads) thread.join();
  for (const auto& scores : made)
  {
    EXPECT_EQ(scores, made.front());
    EXPECT_EQ(scores.size(), 200u);
  }
  EXPECT_EQ(ScoreName("threaded_score_3"), made.back().find("threaded_score_3")->first);
}

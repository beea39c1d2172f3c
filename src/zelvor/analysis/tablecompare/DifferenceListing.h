// Lists differences of one kind up to a limit and only counts those beyond it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Zelvor
{
  class DifferenceListing
  {
  public:
    // `limit` 0 lists all.
    DifferenceListing(std::vector<std::string>& lines, std::uint64_t& not_listed, std::int64_t limit)
      : lines_(lines), not_listed_(not_listed), limit_(limit)
    {
    }
    bool full() const { return limit_ > 0 && static_cast<std::int64_t>(lines_.size()) >= limit_; }
    // Adds a line; `make` is called only when the line will be listed.
    template <class MakeLine> void add(MakeLine&& make)
    {
      if (full()) ++not_listed_;
      else lines_.push_back(make());
    }

  private:
    std::vector<std::string>& lines_;
    std::uint64_t& not_listed_;
    std::int64_t limit_;
  };
} // namespace Zelvor

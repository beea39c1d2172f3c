// An exclusive lock file: a second holder is refused while the first lives, then admitted.
#include <zelvor/base/Exception.h>
#include <zelvor/base/FileLock.h>

#include "TestSupport.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <unistd.h>

using namespace Zelvor;

TEST(FileLock, SecondHolderIsRefusedUntilRelease)
{
  ZelvorTest::ScratchDir dir;
  const std::string path = (dir / "x.lock").string();
  {
    FileLock first(path);
    EXPECT_THROW(FileLock second(path), Exception::Precondition);
  }
  EXPECT_NO_THROW(FileLock again(path));
  EXPECT_THROW(FileLock missing((dir / "no" / "such" / "x.lock").string()), Exception::UnableToCreateFile);
}

// A holder ended by a signal removes its lock file before the lock goes: a run that opened the
// file before and locks it after holds a lock on a removed file, which guards nothing. No two
// holders may ever think they hold it.
TEST(FileLock, LockFileRemovedByItsHolderIsNotHeldTwice)
{
  ZelvorTest::ScratchDir dir;
  const std::string path = (dir / "x.lock").string();
  std::atomic<int> holders{0};
  std::atomic<int> most{0};
  auto take = [&] {
    for (int i = 0; i < 2000; ++i)
    {
      try
      {
        FileLock lock(path);
        const int now = ++holders;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now))
        {
        }
        std::this_thread::sleep_for(std::chrono::microseconds(20));
        --holders;
        if (i % 2 == 0) ::unlink(path.c_str()); // as a terminated holder does, before the lock goes
      }
      catch (const Exception::Precondition&)
      {
      }
    }
  };
  std::vector<std::thread> takers;
  for (int t = 0; t < 3; ++t) takers.emplace_back(take);
  for (auto& taker : takers) taker.join();
  EXPECT_EQ(most.load(), 1);
}

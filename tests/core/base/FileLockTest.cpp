// An exclusive lock file: a second holder is refused while the first lives, then admitted.
#include <zelvor/base/Exception.h>
#include <zelvor/base/FileLock.h>

#include "TestSupport.h"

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

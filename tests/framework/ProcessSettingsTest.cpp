// Process-wide settings: made once, at the program's start-up, with their results checked.
#include <zelvor_cli/APPLICATIONS/ProcessSettings.h>

#include <zelvor/base/Exception.h>
#include <zelvor/format/sqlite/SqliteDatabase.h>

#include "TestSupport.h"

#include <gtest/gtest.h>

using namespace Zelvor;

// Each test runs in a process of its own, so this is the process's start.
TEST(ProcessSettings, MadeOnceAtStartAndARefusalIsReported)
{
  ProcessSettings::applyOnce();
  ProcessSettings::applyOnce(); // later calls change nothing

  // Once SQLite is in use it refuses the setting, and the refusal is an error, not ignored.
  ZelvorTest::ScratchDir dir;
  SqliteDatabase db((dir / "in-use.sqlite").string(), SqliteDatabase::Mode::CREATE);
  EXPECT_THROW(SqliteDatabase::disableMemoryStatistics(), Exception::InternalToolError);
}

#include <zelvor/base/Exception.h>
#include <zelvor/base/LogStream.h>

#include <gtest/gtest.h>

#include <sstream>
#include <thread>
#include <vector>

using namespace Zelvor;

TEST(Exception, FileExceptionsNameTheFile)
{
  Exception::FileNotFound e(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, "x.mzML");
  EXPECT_STREQ(e.what(), "x.mzML");
  EXPECT_STREQ(e.getName(), "FileNotFound");
  EXPECT_EQ(Exception::GlobalExceptionHandler::getInstance().getMessage(), "x.mzML");
  Exception::ParseError p(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, "a.ini, line 3", "unexpected end");
  EXPECT_STREQ(p.what(), "a.ini, line 3: unexpected end");
  Exception::BaseException empty(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION);
  EXPECT_STREQ(empty.what(), "Unknown exception");
}

TEST(LogStream, LinesFromParallelThreadsNeverInterleave)
{
  std::ostringstream captured;
  Logger::addSink(Logger::Channel::Warn, &captured);
  Logger::setConsoleOutput(Logger::Channel::Warn, false);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
  {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i)
        getThreadLocalLogWarn() << "thread " << t << " part-a " << i << " part-b" << std::endl;
    });
  }
  for (auto& th : threads) th.join();
  Logger::removeSink(Logger::Channel::Warn, &captured);
  Logger::setConsoleOutput(Logger::Channel::Warn, true);

  std::istringstream lines(captured.str());
  std::string line;
  int count = 0;
  while (std::getline(lines, line))
  {
    ++count;
    ASSERT_EQ(line.rfind("thread ", 0), 0u) << line;
    ASSERT_NE(line.find(" part-b"), std::string::npos) << line;
  }
  EXPECT_EQ(count, 8 * 200);
}

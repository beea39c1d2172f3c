// The shared program entry point of every tool.
#pragma once

#include <zelvor/base/Exception.h>
#include <zelvor/base/LogStream.h>
#include <zelvor_cli/APPLICATIONS/ProcessSettings.h>

#include <exception>
#include <new>

namespace Zelvor
{
  namespace Internal
  {
    // Writes "Error: <message>" for a failure that escaped the tool's run road.
    void reportUnmappedFailure(const char* message);
  } // namespace Internal

  // Applies the process settings, constructs the tool on the stack and returns its exit code.
  // Failures outside the run road's own guard (a refused process setting, registry lookup in the
  // constructor, option registration, usage text) end with an error line and INTERNAL_FAULT
  // instead of an abort.
  template <typename Tool>
  int runTool(int argc, const char** argv)
  {
    try
    {
      ProcessSettings::applyOnce();
      Tool tool;
      return tool.main(argc, argv);
    }
    catch (const std::exception& e)
    {
      Internal::reportUnmappedFailure(e.what());
    }
    catch (...)
    {
      Internal::reportUnmappedFailure("Unknown exception");
    }
    return DRUVBase::INTERNAL_FAULT;
  }

  template <typename Tool>
  int runTool(int argc, char** argv)
  {
    return runTool<Tool>(argc, const_cast<const char**>(argv));
  }
} // namespace Zelvor

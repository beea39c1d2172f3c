// The test programs answer these with their usage on stdout and exit 0.
#pragma once

#include <string>

inline bool isHelpFlag(const std::string& argument)
{
  return argument == "--help" || argument == "-help" || argument == "-h";
}

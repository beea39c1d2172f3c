// One registered option, flag or usage-text line of a tool.
#pragma once

#include <zelvor/base/ParamValue.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Zelvor
{
  struct ParameterInformation
  {
    // The numbers cross between the framework and the programs: keep them.
    enum ParameterTypes
    {
      // Later members count up from 0, so NEWLINE is 15, and adding a member in the middle shifts
      // every value after it.
      NONE = 0,
      STRING,
      INPUT_FILE,
      OUTPUT_FILE,
      OUTPUT_PREFIX,
      OUTPUT_DIR,
      DOUBLE,
      INT,
      STRINGLIST,
      INTLIST,
      DOUBLELIST,
      INPUT_FILE_LIST,
      OUTPUT_FILE_LIST,
      FLAG,
      TEXT,
      NEWLINE
    };

    std::string name;
    ParameterTypes type = NONE;
    ParamValue default_value;
    std::string description;
    std::string argument;
    // Applies only to default construction; the full constructor always takes this value from its
    // argument.
    bool required = true;
    bool advanced = false;
    std::vector<std::string> tags;
    // Stays empty unless it is filled after construction.
    std::vector<std::string> valid_strings;
    // The bounds default to the extreme magnitudes of int32 and double, so no narrower range
    // exists until one is set.
    std::int32_t min_int = -2147483647;
    std::int32_t max_int = 2147483647;
    double min_float = -1.7976931348623157e308;
    double max_float = 1.7976931348623157e308;

    ParameterInformation();
    ParameterInformation(const std::string& name, ParameterTypes type, const std::string& argument,
                         const ParamValue& default_value, const std::string& description, bool required, bool advanced,
                         const std::vector<std::string>& tags = std::vector<std::string>());
    ParameterInformation(const ParameterInformation&);
    ParameterInformation& operator=(const ParameterInformation&);
    ~ParameterInformation();
  };
} // namespace Zelvor

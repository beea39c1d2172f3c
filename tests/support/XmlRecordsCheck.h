// Reads an idXML, featureXML or trafoXML file with the independent Python reader
// (tests/python/dump_xml_records.py) and compares its records with the objects that were stored.
#pragma once

#include "TestSupport.h"

#include <zelvor/kernel/MetaInfoInterface.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <string>

namespace ZelvorTest
{
  // The records of `file` as the Python reader sees them; a failed read fails the test (null).
  inline nlohmann::json readXmlRecords(const std::string& kind, const fs::path& file)
  {
    const auto result = runPythonCheck("dump_xml_records.py", {kind, file.string()});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    if (result.exit_code != 0) return nullptr;
    return nlohmann::json::parse(result.out);
  }

  inline void expectSameDouble(double expected, double read, const std::string& where)
  {
    if (std::isnan(expected)) EXPECT_TRUE(std::isnan(read)) << where;
    else EXPECT_EQ(read, expected) << where;
  }

  // Every meta value of `meta`, with its type and exact value, and nothing more. Names in `ignore`
  // are left out on both sides (values the format keeps elsewhere, such as in attributes).
  inline void expectMetaValues(const Zelvor::MetaInfoInterface& meta, const nlohmann::json& read, const std::string& where,
                               const std::vector<std::string>& ignore = {})
  {
    using Zelvor::ParamValue;
    const auto ignored = [&](const std::string& name) { return std::find(ignore.begin(), ignore.end(), name) != ignore.end(); };
    std::size_t read_count = 0, meta_count = 0;
    for (const auto& [name, value] : read.items()) read_count += ignored(name) ? 0 : 1;
    for (const auto& name : meta.getKeys()) meta_count += ignored(name) ? 0 : 1;
    EXPECT_EQ(read_count, meta_count) << where << ": " << read.dump();
    for (const auto& name : meta.getKeys())
    {
      if (ignored(name)) continue;
      const std::string at = where + " meta '" + name + "'";
      if (!read.contains(name))
      {
        ADD_FAILURE() << at << " missing";
        continue;
      }
      const auto& entry = read[name];
      const auto& value = meta.getMetaValue(name);
      switch (value.valueType())
      {
        case ParamValue::STRING_VALUE:
          EXPECT_EQ(entry["type"], "string") << at;
          EXPECT_EQ(entry["value"].get<std::string>(), value.toString()) << at;
          break;
        case ParamValue::INT_VALUE:
          EXPECT_EQ(entry["type"], "int") << at;
          EXPECT_EQ(entry["value"].get<long long>(), static_cast<long long>(static_cast<int>(value))) << at;
          break;
        case ParamValue::DOUBLE_VALUE:
          EXPECT_EQ(entry["type"], "float") << at;
          expectSameDouble(static_cast<double>(value), entry["value"].get<double>(), at);
          break;
        case ParamValue::STRING_LIST:
          EXPECT_EQ(entry["type"], "stringList") << at;
          EXPECT_EQ(entry["value"].get<std::vector<std::string>>(), value.toStringVector()) << at;
          break;
        case ParamValue::INT_LIST:
          EXPECT_EQ(entry["type"], "intList") << at;
          EXPECT_EQ(entry["value"].get<std::vector<int>>(), value.toIntVector()) << at;
          break;
        case ParamValue::DOUBLE_LIST:
          EXPECT_EQ(entry["type"], "floatList") << at;
          EXPECT_EQ(entry["value"].get<std::vector<double>>(), value.toDoubleVector()) << at;
          break;
        case ParamValue::EMPTY_VALUE: break;
      }
    }
  }
} // namespace ZelvorTest

/*
 * Builds the four-row table shared by the round-trip test and the comparison helpers the Parquet
 * tests use. roundTripTable fills Int64, Double, String, Bool, Int32 and Float scalars plus lists,
 * a struct holding a list and a list of structs, mixing nulls, empty strings and empty lists.
 * expectSameColumn recurses through list elements and struct children, comparing the field, size
 * and null mask, then only the non-null values. expectSameTable applies it column by column, then
 * compares the key-value metadata.
 */
#include "ParquetTestTables.h"

#include <cstdint>
#include <optional>
#include <vector>

using namespace Zelvor;

namespace ZelvorTest
{
  ParquetTable roundTripTable()
  {
    using T = ParquetType;
    // "id" and peak's "mz" pass false as the third argument; the "mz" list passes two extra flags,
    // and none of its rows or elements is null.
    ParquetSchema schema{{
      ParquetField::scalar("id", T::Int64, false),
      ParquetField::scalar("score", T::Double),
      ParquetField::scalar("name", T::String),
      ParquetField::list("tags", T::String),
      ParquetField::scalar("flag", T::Bool),
      ParquetField::scalar("charge", T::Int32),
      ParquetField::list("mz", T::Double, true, false),
      ParquetField::list("intensity", T::Float),
      ParquetField::list("ids", T::Int64),
      ParquetField::structure("peak", {ParquetField::scalar("mz", T::Double, false), ParquetField::scalar("charge", T::Int32),
                                       ParquetField::list("labels", T::String)}),
      ParquetField::list("evidence", ParquetField::structure("element", {ParquetField::scalar("run", T::String),
                                                                         ParquetField::scalar("rt", T::Float)})),
    }};
    ParquetTable table(schema);
    // The round-trip test expects this "producer" value to win over the one in its write config,
    // and the non-ASCII note must come back unchanged.
    table.metadata() = {{"file_type", "roundtrip"}, {"producer", "zelvor-test"}, {"note", "\u00e9t\u00e9 = summer"}};

    auto& id = table.column("id");
    for (std::int64_t v : {1, 2, 3, 4}) id.append(v);

    auto& score = table.column("score");
    score.append(0.5);
    score.appendNull();
    score.append(-1.25);
    score.append(1e300);

    auto& name = table.column("name");
    name.append("alpha");
    name.append("");
    name.appendNull();
    name.append("\u03b4-unicode");

    // The rows are ["a","b"], [], null, ["c", null].
    auto& tags = table.column("tags");
    tags.appendList(std::vector<std::string>{"a", "b"});
    tags.appendList(std::vector<std::string>{});
    tags.appendNull();
    tags.elements().append("c");
    tags.elements().appendNull();
    tags.endListRow();

    auto& flag = table.column("flag");
    flag.append(true);
    flag.append(false);
    flag.appendNull();
    flag.append(true);

    auto& charge = table.column("charge");
    charge.append(2);
    charge.append(3);
    charge.append(1);
    charge.appendNull();

    auto& mz = table.column("mz");
    mz.appendList(std::vector<double>{100.5});
    mz.appendList(std::vector<double>{200.25, 300.125});
    mz.appendList(std::vector<double>{});
    mz.appendList(std::vector<double>{1.0});

    // The rows are [1.5, null], null, [], [2.25].
    auto& intensity = table.column("intensity");
    intensity.elements().append(1.5f);
    intensity.elements().appendNull();
    intensity.endListRow();
    intensity.appendNull();
    intensity.appendList(std::vector<float>{});
    intensity.appendList(std::vector<float>{2.25f});

    auto& ids = table.column("ids");
    ids.appendList(std::vector<std::int64_t>{7});
    ids.appendList(std::vector<std::int64_t>{});
    ids.appendList(std::vector<std::int64_t>{8, 9});
    ids.appendNull();

    auto& peak = table.column("peak");
    // Appends one struct row; an empty charge or labels becomes a null child value, and
    // endStructRow closes the row.
    auto addPeak = [&peak](double peak_mz, std::optional<std::int32_t> peak_charge, std::optional<std::vector<std::string>> labels) {
      peak.child("mz").append(peak_mz);
      if (peak_charge) peak.child("charge").append(*peak_charge);
      else peak.child("charge").appendNull();
      if (labels) peak.child("labels").appendList(*labels);
      else peak.child("labels").appendNull();
      peak.endStructRow();
    };
    // The rows are {500.25,2,[x]}, null, {600.5,null,[]}, {700.75,3,null}.
    addPeak(500.25, 2, std::vector<std::string>{"x"});
    peak.appendNull();
    addPeak(600.5, std::nullopt, std::vector<std::string>{});
    addPeak(700.75, 3, std::nullopt);

    // The rows are [{r1,10.5},{r2,null}], [], [{null,3.25}], null.
    auto& evidence = table.column("evidence");
    auto& item = evidence.elements();
    item.child("run").append("r1");
    item.child("rt").append(10.5f);
    item.endStructRow();
    item.child("run").append("r2");
    item.child("rt").appendNull();
    item.endStructRow();
    evidence.endListRow();
    evidence.endListRow(); // empty
    item.child("run").appendNull();
    item.child("rt").append(3.25f);
    item.endStructRow();
    evidence.endListRow();
    evidence.appendNull();
    return table;
  }

  void expectSameColumn(const ParquetColumn& actual, const ParquetColumn& expected, const std::string& path)
  {
    // Top-level calls use the column name; recursive calls pass a path such as "evidence[].rt" so
    // failures point at the nested column.
    const std::string where = path.empty() ? expected.name() : path;
    // ASSERT, so a type or size mismatch stops before values are read as the wrong type or past
    // the end.
    ASSERT_EQ(actual.field(), expected.field()) << where << ": " << actual.field().toString() << " vs "
                                                << expected.field().toString();
    ASSERT_EQ(actual.size(), expected.size()) << where;
    for (std::size_t row = 0; row < expected.size(); ++row)
    {
      ASSERT_EQ(actual.isNull(row), expected.isNull(row)) << where << " row " << row;
    }
    // Only non-null rows are compared, so whatever a null row's slot holds doesn't matter.
    auto compareValues = [&](const auto& got, const auto& want) {
      for (std::size_t row = 0; row < expected.size(); ++row)
      {
        if (!expected.isNull(row))
        {
          EXPECT_EQ(got[row], want[row]) << where << " row " << row;
        }
      }
    };
    switch (expected.type())
    {
      // Bool values are compared as uint8 bytes.
      case ParquetType::Bool: compareValues(actual.values<std::uint8_t>(), expected.values<std::uint8_t>()); break;
      case ParquetType::Int32: compareValues(actual.values<std::int32_t>(), expected.values<std::int32_t>()); break;
      case ParquetType::Int64: compareValues(actual.values<std::int64_t>(), expected.values<std::int64_t>()); break;
      case ParquetType::Float: compareValues(actual.values<float>(), expected.values<float>()); break;
      case ParquetType::Double: compareValues(actual.values<double>(), expected.values<double>()); break;
      case ParquetType::String:
        for (std::size_t row = 0; row < expected.size(); ++row)
        {
          EXPECT_EQ(actual.stringAt(row), expected.stringAt(row)) << where << " row " << row;
        }
        break;
      case ParquetType::List:
        // Equal offsets mean equal list lengths per row; the elements are then checked recursively
        // with "[]" added to the path.
        EXPECT_EQ(actual.offsets(), expected.offsets()) << where;
        expectSameColumn(actual.elements(), expected.elements(), where + "[]");
        break;
      case ParquetType::Struct:
        for (std::size_t i = 0; i < expected.childCount(); ++i)
        {
          expectSameColumn(actual.child(i), expected.child(i), where + "." + expected.child(i).name());
        }
        break;
    }
  }

  void expectSameTable(const ParquetTable& actual, const ParquetTable& expected)
  {
    // ASSERT before indexing columns by position.
    ASSERT_EQ(actual.columnCount(), expected.columnCount()) << actual.schema().toString();
    for (std::size_t i = 0; i < expected.columnCount(); ++i) expectSameColumn(actual.column(i), expected.column(i));
    EXPECT_EQ(actual.metadata(), expected.metadata());
  }
} // namespace ZelvorTest

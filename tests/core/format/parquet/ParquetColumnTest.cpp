/*
 * Checks ParquetColumn and ParquetTable. append must accept only values that fit the column's
 * declared type, and a null struct row must fill its members with nulls or zero defaults depending
 * on their nullability. validate must report an inconsistent table by naming the offending column.
 * Struct columns are filled child by child and closed with endStructRow, and validate checks
 * lengths, offsets and validity across the whole tree.
 */
#include <zelvor/base/Exception.h>
#include <zelvor/format/parquet/ParquetTable.h>

#include <gtest/gtest.h>

using namespace Zelvor;
using T = ParquetType;

TEST(ParquetColumn, AppendAcceptsOnlyFittingValues)
{
  ParquetColumn int64s(ParquetField::scalar("n", T::Int64));
  int64s.append(7); // an int literal widens
  int64s.append(std::int64_t{1} << 40);
  EXPECT_EQ(int64s.values<std::int64_t>(), (std::vector<std::int64_t>{7, std::int64_t{1} << 40}));
  ParquetColumn doubles(ParquetField::scalar("d", T::Double));
  // A float widens to double as well, but narrowing int64 or double into an int32 column throws a
  // Precondition.
  doubles.append(0.5f);
  EXPECT_EQ(doubles.values<double>(), std::vector<double>{0.5});

  ParquetColumn int32s(ParquetField::scalar("i", T::Int32));
  ParquetColumn strings(ParquetField::scalar("s", T::String));
  ParquetColumn bools(ParquetField::scalar("b", T::Bool));
  EXPECT_THROW(int32s.append(std::int64_t{1}), Exception::Precondition);
  EXPECT_THROW(int32s.append(1.0), Exception::Precondition);
  EXPECT_THROW(strings.append(1), Exception::Precondition);
  EXPECT_THROW(bools.append("true"), Exception::Precondition);
  // Reading values with the wrong element type throws, and so does asking a scalar column for list
  // elements.
  EXPECT_THROW(strings.values<std::int32_t>(), Exception::Precondition);
  EXPECT_THROW(int32s.elements(), Exception::Precondition);
  // The third argument false makes the field non-nullable, so appendNull is rejected.
  EXPECT_THROW(ParquetColumn(ParquetField::scalar("n", T::Int64, false)).appendNull(), Exception::Precondition);
  // The rejected appends added nothing, so all three columns are still empty.
  EXPECT_EQ(int32s.size() + strings.size() + bools.size(), 0u);
}

TEST(ParquetColumn, NullStructRowGivesMembersNullsOrDefaults)
{
  const auto field = ParquetField::structure(
    "peak", {ParquetField::scalar("mz", T::Double, false), ParquetField::scalar("note", T::String),
             ParquetField::list("charges", T::Int32, false),
             ParquetField::structure("origin", {ParquetField::scalar("run", T::Int64, false)}, false)});
  EXPECT_EQ(field.typeString(),
            "struct<mz: double not null, note: string, charges: list<int32> not null, origin: struct<run: int64 not null> not null>");
  // Struct rows are built bottom-up. Each child is appended first, the nested struct origin is
  // closed, and then the outer row is closed.
  ParquetColumn peak(field);
  peak.child("mz").append(100.0);
  peak.child("note").append("first");
  peak.child("charges").appendList(std::vector<std::int32_t>{2, 3});
  peak.child("origin").child("run").append(std::int64_t{5});
  peak.child("origin").endStructRow();
  peak.endStructRow();
  // The null row sets validity 0 and gives each member a placeholder. Non-nullable scalars get 0,
  // nullable members get a null, non-nullable lists get an empty list, and the nested struct is
  // filled the same way, so run becomes 0.
  peak.appendNull();
  peak.validate();

  ASSERT_EQ(peak.size(), 2u);
  EXPECT_EQ(peak.validity(), (std::vector<std::uint8_t>{1, 0}));
  EXPECT_EQ(peak.child("mz").values<double>(), (std::vector<double>{100.0, 0.0}));
  EXPECT_FALSE(peak.child("mz").isNull(1));
  EXPECT_TRUE(peak.child("note").isNull(1));
  EXPECT_EQ(peak.child("charges").listSize(1), 0u);
  EXPECT_FALSE(peak.child("charges").isNull(1));
  EXPECT_EQ(peak.child("origin").child("run").values<std::int64_t>(), (std::vector<std::int64_t>{5, 0}));

  // mz now holds one more value than the other members, so closing the row throws.
  peak.child("mz").append(1.0);
  EXPECT_THROW(peak.endStructRow(), Exception::Precondition);
}

TEST(ParquetColumn, ValidateNamesTheInconsistentColumn)
{
  struct Case
  {
    const char* expected_in_message;
    void (*damage)(ParquetTable&);
  };
  // Each case damages a valid two-row table in one way. The damages are extra characters in the
  // string list, decreasing offsets, a null in a non-nullable member, a validity vector of the
  // wrong length, and one column longer than the rest.
  const Case cases[] = {
    {"column 'tags[]'", [](ParquetTable& t) { t.column("tags").elements().chars() += "x"; }},
    {"offsets decrease", [](ParquetTable& t) { t.column("tags").offsets()[1] = 5; }},
    {"column 'peak.mz': holds nulls", [](ParquetTable& t) { t.column("peak").child("mz").validity() = {1, 0}; }},
    {"validity entries", [](ParquetTable& t) { t.column("id").validity() = {1}; }},
    {"column 'tags' holds 2 rows, column 'id' 3", [](ParquetTable& t) { t.column("id").append(std::int64_t{3}); }},
  };
  for (const auto& c : cases)
  {
    // The table is rebuilt for each case so earlier damage never carries over.
    ParquetTable table(ParquetSchema{{ParquetField::scalar("id", T::Int64), ParquetField::list("tags", T::String),
                                      ParquetField::structure("peak", {ParquetField::scalar("mz", T::Double, false)})}});
    for (int row = 0; row < 2; ++row)
    {
      table.column("id").append(std::int64_t{row});
      table.column("tags").appendList(std::vector<std::string>{"a", "b"});
      table.column("peak").child("mz").append(1.5);
      table.column("peak").endStructRow();
    }
    // Validating before the damage shows the failure that follows comes from the damage alone.
    table.validate();
    c.damage(table);
    try
    {
      table.validate();
      ADD_FAILURE() << c.expected_in_message;
    }
    catch (const Exception::ConversionError& e)
    {
      EXPECT_NE(std::string(e.what()).find(c.expected_in_message), std::string::npos) << e.what();
    }
  }
}

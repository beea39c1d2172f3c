/*
 * Checks the unit that a DataValue can carry beside its number, and the keyed store of such values
 * that MetaInfoInterface keeps. The first test sets, reads, replaces and clears a unit accession,
 * and shows that the unit takes part in equality. The second test fills, copies, moves and empties
 * a store, checking key order, lookups with and without defaults, and that stores emptied in
 * different ways compare equal.
 */
#include <zelvor/base/Exception.h>
#include <zelvor/kernel/MetaInfoInterface.h>

#include <gtest/gtest.h>

using namespace Zelvor;

TEST(DataValue, CarriesAnOptionalUnit)
{
  DataValue v(12.5);
  EXPECT_EQ(v.valueType(), DataValue::DOUBLE_VALUE);
  EXPECT_FALSE(v.hasUnit());
  EXPECT_EQ(v.getUnitAccession(), "");
  v.setUnitAccession("UO:0000010");
  EXPECT_TRUE(v.hasUnit());
  // The unit number is read from the digits after the colon, so "UO:0000010" gives 10.
  EXPECT_EQ(v.getUnit(), 10);
  EXPECT_EQ(v.getUnitType(), DataValue::UNIT_ONTOLOGY);
  EXPECT_EQ(v.getUnitAccession(), "UO:0000010");
  v.setUnitAccession("MS:1000040");
  EXPECT_EQ(v.getUnitAccession(), "MS:1000040");
  EXPECT_NE(v, DataValue(12.5)); // the unit counts
  // Text without the prefix-colon-number form is refused with ConversionError and leaves no usable
  // unit.
  EXPECT_THROW(v.setUnitAccession("seconds"), Exception::ConversionError);
  v.setUnitAccession("");
  EXPECT_EQ(v, DataValue(12.5));
  EXPECT_EQ(DataValue("text").toString(), "text");
  EXPECT_TRUE(DataValue::EMPTY.isEmpty());
}

TEST(MetaInfoInterface, TypedValuesByKeyInSortedOrder)
{
  MetaInfoInterface m;
  EXPECT_TRUE(m.isMetaEmpty());
  EXPECT_EQ(sizeof(MetaInfoInterface), sizeof(void*)); // empty objects stay one pointer

  m.setMetaValue("score", 0.5);
  m.setMetaValue("charge", 2);
  m.setMetaValue("accession", "P12345");
  m.setMetaValue("score", 0.75); // replaces
  // Keys come back sorted, not in insertion order, and the second setting of "score" did not add a
  // fourth key.
  EXPECT_EQ(m.getKeys(), (std::vector<std::string>{"accession", "charge", "score"}));
  EXPECT_EQ(m.metaSize(), 3u);
  EXPECT_EQ(static_cast<double>(m.getMetaValue("score")), 0.75);
  EXPECT_EQ(static_cast<int>(m.getMetaValue("charge")), 2);
  EXPECT_TRUE(m.getMetaValue("missing").isEmpty());
  EXPECT_EQ(m.getMetaValue("missing", DataValue(3)), DataValue(3));
  EXPECT_EQ(m.findMetaValue("missing"), nullptr);
  EXPECT_TRUE(m.metaValueExists("accession"));

  MetaInfoInterface copy = m;
  EXPECT_EQ(copy, m);
  copy.removeMetaValue("charge");
  copy.removeMetaValue("never there");
  EXPECT_NE(copy, m);
  EXPECT_FALSE(copy.metaValueExists("charge"));

  MetaInfoInterface moved = std::move(copy);
  EXPECT_EQ(moved.metaSize(), 2u);
  moved.clearMetaInfo();
  EXPECT_TRUE(moved.isMetaEmpty());
  EXPECT_EQ(moved, MetaInfoInterface());
  moved.setMetaValue("x", 1);
  moved.removeMetaValue("x");
  EXPECT_EQ(moved, MetaInfoInterface()); // emptied equals never filled
}

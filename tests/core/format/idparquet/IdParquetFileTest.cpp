/*
 * Checks IdParquetFile round trips. Protein runs and peptide identifications are stored, then
 * loaded and compared element by element in file order, and a Python script checks the
 * identification and hit counts independently. A large input of 70000 identifications and an empty
 * input must also survive, and a file with other content or a missing path must be refused.
 */
#include "IdentificationFixtures.h"

#include <TestSupport.h>

#include <zelvor/base/Exception.h>
#include <zelvor/format/idparquet/IdParquetFile.h>
#include <zelvor/format/idxml/IdXMLFile.h>

using namespace Zelvor;
using namespace ZelvorTest;

TEST(IdParquetFile, RoundTripKeepsEveryFieldAndMetaValueAndOrder)
{
  ScratchDir dir;
  const auto runs = makeProteinRuns();
  const auto ids = makePeptides();
  const auto path = (dir / "ids.idparquet").string();
  IdParquetFile().store(path, runs, ids);

  std::vector<ProteinIdentification> runs_in;
  PeptideIdentificationList ids_in;
  IdParquetFile().load(path, runs_in, ids_in);
  EXPECT_EQ(runs_in, runs);
  ASSERT_EQ(ids_in.size(), ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(ids_in[i], ids[i]) << "identification " << i; // file order kept

  std::size_t hits = 0;
  // The total hit count over all identifications is handed to the script along with the
  // identification count.
  for (const auto& id : ids) hits += id.getHits().size();
  const auto check = runPythonCheck("check_idparquet.py", {path, std::to_string(ids.size()), std::to_string(hits)});
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
}

TEST(IdParquetFile, ManyRowGroupsAndEmptyInput)
{
  ScratchDir dir;
  PeptideIdentificationList many;
  // Retention time runs from 0 to 69999, so the last element differs from the rest, and comparing
  // it shows the tail of the list was read back.
  for (int i = 0; i < 70000; ++i) many.push_back(makePeptide("run_A", double(i), "PEPTIDEK"));
  const auto path = (dir / "many.idparquet").string();
  IdParquetFile().store(path, makeProteinRuns(), many);
  std::vector<ProteinIdentification> runs;
  PeptideIdentificationList in;
  IdParquetFile().load(path, runs, in);
  ASSERT_EQ(in.size(), many.size());
  EXPECT_EQ(in.back(), many.back());

  // Storing to the same path replaces the file. Since runs and in still hold the previous load,
  // the empty results show that load replaces its outputs rather than appending to them.
  IdParquetFile().store(path, {}, {});
  IdParquetFile().load(path, runs, in);
  EXPECT_TRUE(runs.empty());
  EXPECT_TRUE(in.empty());
}

TEST(IdParquetFile, RejectsOtherFiles)
{
  ScratchDir dir;
  writeFile(dir / "x.idparquet", "not parquet");
  std::vector<ProteinIdentification> runs;
  PeptideIdentificationList ids;
  // Any exception passes here; only a missing file must throw FileNotFound.
  EXPECT_ANY_THROW(IdParquetFile().load((dir / "x.idparquet").string(), runs, ids));
  EXPECT_THROW(IdParquetFile().load((dir / "missing.idparquet").string(), runs, ids), Exception::FileNotFound);
}

/*
 * Checks that IdentificationAndMapFiles chooses a reader or writer from the path's file type.
 * Identifications round-trip through both idXML and idparquet when those types are allowed. A load
 * limited to other types, or a store to a map-only format, is refused. A consensus map is written
 * to consensusXML and mzTab and read back from consensusXML. Finally, a shared gzipped mzIdentML
 * file loads through the same entry point.
 */
#include "IdentificationFixtures.h"

#include <TestSupport.h>

#include <zelvor/base/Exception.h>
#include <zelvor/format/handlers/IdentificationAndMapFiles.h>

using namespace Zelvor;
using namespace ZelvorTest;

TEST(IdentificationAndMapFiles, DispatchesByTypeAndHonoursTheAllowedTypes)
{
  ScratchDir dir;
  const auto runs = makeProteinRuns();
  const auto ids = makePeptides();
  for (const std::string name : {"a.idXML", "a.idparquet"})
  {
    const auto path = (dir / name).string();
    IdentificationAndMapFiles::storeIdentifications(path, runs, ids);
    std::vector<ProteinIdentification> runs_in;
    PeptideIdentificationList ids_in;
    IdentificationAndMapFiles::loadIdentifications(path, runs_in, ids_in, {FileTypes::IDXML, FileTypes::MZID, FileTypes::IDPARQUET});
    EXPECT_EQ(runs_in, runs) << name;
    EXPECT_EQ(ids_in.size(), ids.size()) << name;
  }
  std::vector<ProteinIdentification> runs_in;
  PeptideIdentificationList ids_in;
  // The file is valid idparquet, but that type is missing from the allowed list, so the load is
  // refused with ParseError.
  EXPECT_THROW(IdentificationAndMapFiles::loadIdentifications((dir / "a.idparquet").string(), runs_in, ids_in, {FileTypes::IDXML}),
               Exception::ParseError);
  // featureXML cannot hold identifications, so the store fails with UnableToCreateFile.
  EXPECT_THROW(IdentificationAndMapFiles::storeIdentifications((dir / "a.featureXML").string(), runs, ids), Exception::UnableToCreateFile);

  const ConsensusMap map = makeConsensusMap();
  IdentificationAndMapFiles::storeConsensusFeatures((dir / "m.consensusXML").string(), map, {FileTypes::CONSENSUSXML});
  IdentificationAndMapFiles::storeConsensusFeatures((dir / "m.mzTab").string(), map);
  ConsensusMap in;
  IdentificationAndMapFiles::loadConsensusFeatures((dir / "m.consensusXML").string(), in);
  EXPECT_TRUE(in == map);

  ZELVOR_REQUIRE_SHARED_DATA(mzid, "mzidentml/1.1/55merge_tandem.mzid.gz");
  IdentificationAndMapFiles::loadIdentifications(mzid.string(), runs_in, ids_in, {FileTypes::IDXML, FileTypes::MZID, FileTypes::IDPARQUET});
  EXPECT_FALSE(ids_in.empty());
}

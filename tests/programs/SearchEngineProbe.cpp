// Test-only tool on the search-engine base: checks its spectra file and re-indexes a small
// identification list against the database.
#include <zelvor_cli/APPLICATIONS/SearchEngineBase.h>

#include <zelvor/analysis/id/PeptideIndexing.h>
#include <zelvor/base/LogStream.h>
#include <zelvor/kernel/PeptideIdentification.h>
#include <zelvor/kernel/ProteinIdentification.h>

using namespace Zelvor;

// Test tool that logs the raw file name, builds one single-hit identification per given peptide
// sequence under one protein run, re-indexes them against the database and logs each hit's
// target/decoy label.
class DRUVSearchEngineProbe : public SearchEngineBase
{
public:
  DRUVSearchEngineProbe() : SearchEngineBase("SearchEngineProbe", "Checks search-engine inputs.") {}

protected:
  void registerToolOptions_() override
  {
    registerInputFile_("in", "<file>", "", "spectra", true);
    registerInputFile_("database", "<file>", "", "protein database", false, false, {"skipexists"});
    registerStringList_("peptides", "<sequences>", {}, "peptides to index", false);
    registerPeptideIndexingParameter_(PeptideIndexing().getDefaults());
  }

  ExitCodes main_(int, const char**) override
  {
    getThreadLocalLogInfo() << "raw=" << getRawfileName(2) << std::endl;
    const StringList peptides = getStringList_("peptides");
    // Without peptides it stops here, after logging the raw file name, so re-indexing never runs.
    if (peptides.empty()) return SUCCESS;
    std::vector<ProteinIdentification> proteins(1);
    proteins[0].setIdentifier("run");
    PeptideIdentificationList ids;
    for (const auto& sequence : peptides)
    {
      PeptideIdentification id;
      // Each identification uses the same identifier "run" as the single protein identification.
      id.setIdentifier("run");
      PeptideHit hit;
      hit.setSequence(AASequence::fromString(sequence));
      id.insertHit(hit);
      ids.push_back(id);
    }
    // The exit code is kept and returned only after the hits are logged, so they print even when
    // re-indexing reports an error.
    const ExitCodes code = reindex_(proteins, ids);
    for (const auto& id : ids)
    {
      for (const auto& hit : id.getHits())
      {
        // Hits that re-indexing left without a "target_decoy" value print "none".
        getThreadLocalLogInfo() << hit.getSequence().toString() << "=" << hit.getMetaValue("target_decoy", DataValue("none")).toString()
                                << std::endl;
      }
    }
    return code;
  }
};

int main(int argc, char** argv)
{
  return runTool<DRUVSearchEngineProbe>(argc, argv);
}

#include <zelvor/analysis/quantitation/IsobaricReagentTerms.h>

#include <map>

namespace Zelvor
{
  namespace
  {
    // Accessions of the PSI-MS ontology (children of "TMT reagent" MS:1002615 and "iTRAQ reagent" MS:1002622).
    const std::map<std::string, std::string>& tmtTerms()
    {
      static const std::map<std::string, std::string> terms = {
        {"126", "MS:1002616"},  {"127", "MS:1002617"},  {"128", "MS:1002618"},  {"129", "MS:1002619"},  {"130", "MS:1002620"},
        {"131", "MS:1002621"},  {"127N", "MS:1002763"}, {"127C", "MS:1002764"}, {"128N", "MS:1002765"}, {"128C", "MS:1002766"},
        {"129N", "MS:1002767"}, {"129C", "MS:1002768"}, {"130N", "MS:1002769"}, {"130C", "MS:1002770"}};
      return terms;
    }

    const std::map<std::string, std::string>& itraqTerms()
    {
      static const std::map<std::string, std::string> terms = {{"113", "MS:1002623"}, {"114", "MS:1002624"}, {"115", "MS:1002625"},
                                                               {"116", "MS:1002626"}, {"117", "MS:1002627"}, {"118", "MS:1002628"},
                                                               {"119", "MS:1002629"}, {"121", "MS:1002630"}};
      return terms;
    }

    const ReagentTerm TMT_FAMILY{"MS:1002615", "TMT reagent", ""};
  } // namespace

  ReagentTerm IsobaricReagentTerms::of(const std::string& kit, const std::string& channel)
  {
    if (kit.rfind("itraq", 0) == 0)
    {
      const auto it = itraqTerms().find(channel);
      if (it != itraqTerms().end()) return {it->second, "iTRAQ reagent " + channel, ""};
      return {"MS:1002622", "iTRAQ reagent", channel};
    }
    if (kit.rfind("tmt", 0) != 0) return {};
    // TMTpro kits (16 and 18 channels) are other reagents than TMT's of the same reporter mass.
    if (kit == "tmt16plex" || kit == "tmt18plex") return {TMT_FAMILY.accession, TMT_FAMILY.name, "TMTpro " + channel};
    // TMT 11-plex's 131N is the 131 reagent of the older kits.
    const std::string key = channel == "131N" ? "131" : channel;
    const auto it = tmtTerms().find(key);
    if (it != tmtTerms().end()) return {it->second, "TMT reagent " + key, ""};
    return {TMT_FAMILY.accession, TMT_FAMILY.name, channel};
  }
} // namespace Zelvor

// The reagent term of every channel of every kit is a term of the PSI-MS ontology under the name we
// write, or the family term with the channel as value.
#include <zelvor/analysis/quantitation/IsobaricQuantitationMethod.h>
#include <zelvor/analysis/quantitation/IsobaricReagentTerms.h>

#include "TestSupport.h"

#include <fstream>
#include <map>

using namespace Zelvor;

TEST(IsobaricReagentTerms, EveryKitChannelNamesAnOntologyTerm)
{
  ZELVOR_REQUIRE_SHARED_DATA(obo, "ontologies/psi-ms.obo");
  std::map<std::string, std::string> names;
  std::ifstream in(obo);
  std::string id;
  for (std::string line; std::getline(in, line);)
  {
    if (line.rfind("id: ", 0) == 0) id = line.substr(4);
    else if (line.rfind("name: ", 0) == 0) names[id] = line.substr(6);
  }
  std::size_t own_terms = 0;
  for (int type = 1; type <= IsobaricQuantitationMethod::METHOD_COUNT; ++type)
  {
    const IsobaricKitDefinition& kit = IsobaricQuantitationMethod::kitDefinition(type);
    for (const auto& channel : kit.channel_names)
    {
      const ReagentTerm term = IsobaricReagentTerms::of(kit.name, channel);
      ASSERT_TRUE(names.count(term.accession)) << kit.name << " " << channel << ": " << term.accession;
      EXPECT_EQ(names.at(term.accession), term.name) << kit.name << " " << channel;
      // A family term carries the channel; a channel's own term is named after it (TMT 11's 131N is
      // the 131 reagent of the older kits).
      if (term.value.empty())
      {
        ++own_terms;
        EXPECT_TRUE(term.name.ends_with(" " + channel) || (channel == "131N" && term.name == "TMT reagent 131"))
          << kit.name << " " << channel << ": " << term.name;
      }
      else
      {
        EXPECT_NE(term.value.find(channel), std::string::npos) << kit.name << " " << channel;
      }
    }
  }
  // iTRAQ 4 + 8, TMT 1, 2, 6, 10 and 11 (all but 131C); TMTpro has none of its own.
  EXPECT_EQ(own_terms, 4u + 8u + 1u + 2u + 6u + 10u + 10u);
  const ReagentTerm tmtpro = IsobaricReagentTerms::of("tmt16plex", "126");
  EXPECT_EQ(tmtpro.accession, "MS:1002615");
  EXPECT_EQ(tmtpro.value, "TMTpro 126");
}

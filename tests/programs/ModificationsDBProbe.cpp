// Test program: prints the modification database's source and size, then one line per given
// full id: the id and its mono mass delta, or "missing".
#include <zelvor/chemistry/ModificationsDB.h>

#include "HelpFlag.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
  if (argc == 2 && isHelpFlag(argv[1]))
  {
    std::printf("Usage: ModificationsDBProbe [FULL_ID...]\n"
                "Prints the modification database's source and size, then each id's mono mass delta or \"missing\".\n");
    return 0;
  }
  const Zelvor::ModificationsDB* db = Zelvor::ModificationsDB::getInstance();
  std::printf("file\t%s\nentries\t%zu\n", db->getLoadedFile().c_str(), db->getNumberOfModifications());
  for (int i = 1; i < argc; ++i)
  {
    const Zelvor::ResidueModification* mod = db->findModification(argv[i]);
    if (mod == nullptr)
    {
      std::printf("%s\tmissing\n", argv[i]);
    }
    else
    {
      std::printf("%s\t%.6f\n", argv[i], mod->getDiffMonoMass());
    }
  }
  return 0;
}

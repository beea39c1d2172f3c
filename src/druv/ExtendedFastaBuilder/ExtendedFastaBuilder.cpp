// ExtendedFastaBuilder: converts a UniProtKB XML database (plain or gzip) into an annotated
// PEFF 1.0 database, streaming entry by entry (tool class in source/DRUVExtendedFastaBuilder.h).
#include "source/DRUVExtendedFastaBuilder.h"

int main(int argc, char** argv)
{
  return Zelvor::runTool<Zelvor::DRUVExtendedFastaBuilder>(argc, argv);
}

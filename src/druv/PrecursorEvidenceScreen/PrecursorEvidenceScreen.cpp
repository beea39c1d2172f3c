// PrecursorEvidenceScreen: keeps the transition-list precursors with quick raw-data evidence.
#include "DRUVPrecursorEvidenceScreen.h"

#include <zelvor_cli/APPLICATIONS/RunTool.h>

int main(int argc, const char** argv)
{
  return Zelvor::runTool<DRUVPrecursorEvidenceScreen>(argc, argv);
}

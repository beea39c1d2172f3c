// TargetedMapSlicer: targeted m/z x RT x ion-mobility peak maps from DIA or diaPASEF runs.
#include "DRUVTargetedMapSlicer.h"

#include <zelvor_cli/APPLICATIONS/RunTool.h>

int main(int argc, const char** argv)
{
  return Zelvor::runTool<DRUVTargetedMapSlicer>(argc, argv);
}

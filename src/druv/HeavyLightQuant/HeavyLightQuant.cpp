// HeavyLightQuant: quantification workflow for MS1-labelled LC-MS/MS experiments.
#include "DRUVHeavyLightQuant.h"

int main(int argc, const char** argv)
{
  return Zelvor::runTool<Zelvor::DRUVHeavyLightQuant>(argc, argv);
}

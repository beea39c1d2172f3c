// MobilityCentroider: peak picking in the ion-mobility dimension of an mzML or Bruker .d run.
#include "DRUVMobilityCentroider.h"

int main(int argc, const char** argv)
{
  return Zelvor::runTool<Zelvor::DRUVMobilityCentroider>(argc, argv);
}

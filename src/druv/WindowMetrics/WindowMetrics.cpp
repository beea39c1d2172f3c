// WindowMetrics: acquisition quality of DIA runs (tool class in DRUVWindowMetrics.h).
#include "DRUVWindowMetrics.h"

int main(int argc, const char** argv)
{
  return Zelvor::runTool<Zelvor::DRUVWindowMetrics>(argc, argv);
}

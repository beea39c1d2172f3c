// SweepPipeline: a whole DIA analysis in one call.
#include "DRUVSweepPipeline.h"

#include <zelvor_cli/APPLICATIONS/RunTool.h>

int main(int argc, const char** argv)
{
  return Zelvor::runTool<DRUVSweepPipeline>(argc, argv);
}

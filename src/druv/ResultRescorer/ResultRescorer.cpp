// ResultRescorer: rescores a GRZ result file at one or more levels.
#include "DRUVResultRescorer.h"

#include <zelvor_cli/APPLICATIONS/RunTool.h>

int main(int argc, const char** argv)
{
  return Zelvor::runTool<Zelvor::DRUVResultRescorer>(argc, argv);
}

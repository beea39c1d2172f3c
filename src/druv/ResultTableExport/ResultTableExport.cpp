// ResultTableExport: the user-facing tables of a GRZ result file.
#include "DRUVResultTableExport.h"

#include <zelvor_cli/APPLICATIONS/RunTool.h>

int main(int argc, const char** argv)
{
  return Zelvor::runTool<Zelvor::DRUVResultTableExport>(argc, argv);
}

// ResultInference: peptide, protein and gene inference on a GRZ result file.
#include "DRUVResultInference.h"

#include <zelvor_cli/APPLICATIONS/RunTool.h>

int main(int argc, const char** argv)
{
  return Zelvor::runTool<Zelvor::DRUVResultInference>(argc, argv);
}

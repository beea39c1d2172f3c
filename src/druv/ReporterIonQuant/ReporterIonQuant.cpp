// ReporterIonQuant: isobaric (TMT, iTRAQ) quantification from spectra and identifications.
#include "DRUVReporterIonQuant.h"

#include <zelvor_cli/APPLICATIONS/RunTool.h>

int main(int argc, const char** argv)
{
  return Zelvor::runTool<Zelvor::DRUVReporterIonQuant>(argc, argv);
}

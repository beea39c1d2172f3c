// HillTraceDetector: hill-based feature detection in LC-MS1 data.
#include "DRUVHillTraceDetector.h"

int main(int argc, const char** argv)
{
  return Zelvor::runTool<Zelvor::DRUVHillTraceDetector>(argc, argv);
}

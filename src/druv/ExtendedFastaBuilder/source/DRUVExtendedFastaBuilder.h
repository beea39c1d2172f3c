// ExtendedFastaBuilder tool class: options and the road of one invocation; the conversion
// itself is runExtendedFastaBuilder (ExtendedFastaBuilderRun.h).
#pragma once

#include <zelvor_cli/APPLICATIONS/DRUVBase.h>

namespace Zelvor
{
  class DRUVExtendedFastaBuilder : public DRUVBase
  {
  public:
    DRUVExtendedFastaBuilder();

  protected:
    void registerToolOptions_() override;
    ExitCodes main_(int argc, const char** argv) override;
  };
} // namespace Zelvor

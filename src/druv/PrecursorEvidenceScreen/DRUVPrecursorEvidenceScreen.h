// PrecursorEvidenceScreen: screens the target precursors of a DIA transition list against one or
// more runs with the core evidence screen, combines the runs ("any" or "all"), and writes the
// kept targets (and, on request, decoys) as a TSV, PQP or GRZPQ transition list, with the
// precursor ion mobility rescaled by the first non-identity transform the screen found.
#pragma once

#include <zelvor_cli/APPLICATIONS/DRUVGlimraBase.h>

#include <zelvor/analysis/dia/extraction/ChromExtractParams.h>
#include <zelvor/base/Param.h>

#include <string>

class DRUVPrecursorEvidenceScreen : public Zelvor::DRUVGlimraBase
{
public:
  DRUVPrecursorEvidenceScreen();
  ~DRUVPrecursorEvidenceScreen() override;

protected:
  void registerToolOptions_() override;
  ExitCodes main_(int argc, const char** argv) override;
  Zelvor::Param getSubsectionDefaults_(const std::string& section) const override;

private:
  static Zelvor::ChromExtractParams makeExtractParams_(double mz_window, bool ppm, double im_window);
  // Replaces an existing output (written under a temporary name, renamed on success).
  void writeTransitionList_(const std::string& path, Zelvor::FileTypes::Type type,
                            const Glimra::LightTargetedExperiment& list,
                            const Zelvor::GlimraLibraryIDNormalizer::SourceIDMapping& mapping) const;
};

// HeavyLightQuant: quantification of MS1-labelled (SILAC, dimethyl, ...) LC-MS/MS experiments.
#pragma once

#include <zelvor_cli/APPLICATIONS/DRUVBase.h>

#include <zelvor/analysis/quantitation/labeled/LabeledQuantWorkflow.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace Zelvor
{
  class DRUVHeavyLightQuant : public DRUVBase
  {
  public:
    DRUVHeavyLightQuant();
    ~DRUVHeavyLightQuant() override = default;

  protected:
    void registerToolOptions_() override;
    // The flags of the steps after the detection (match between runs, re-quantification, joining, targeted quantification).
    void registerWorkflowOptions_();
    ExitCodes main_(int argc, const char** argv) override;

  private:
    // The workflow's settings from the options; reading the inference options checks their bounds before any work.
    LabeledQuantWorkflow::Options readWorkflowOptions_() const;
    std::set<std::string> uniqueBasenames_(const StringList& in) const;
    // The reference channel against the channels; warnings for settings that cannot act as given.
    void checkSettings_(const std::string& fasta);
    // Loads or makes the design, checks it against the inputs; returns the spectra files per fraction.
    std::map<unsigned, std::vector<std::string>> planFractions_(const StringList& in, const std::set<std::string>& in_basenames,
                                                                const std::string& design_file,
                                                                std::map<std::pair<std::string, unsigned>, unsigned>& fraction_group_of);
    // Inference, abundances and ratios of the experiment, then the outputs.
    void finishExperiment_(ConsensusMap& map, const std::set<std::string>& fixed_modifications, const std::string& out,
                           const std::string& out_cxml, const std::string& out_qpx);

    std::unique_ptr<LabeledQuantWorkflow> workflow_;
  };
} // namespace Zelvor

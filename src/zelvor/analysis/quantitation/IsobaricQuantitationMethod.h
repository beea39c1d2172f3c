// An isobaric labelling kit (iTRAQ, TMT): its reporter channels with their m/z, the reference
// channel and the isotope impurities of the lot, from which the correction matrix is built.
#pragma once

#include <zelvor/base/DefaultParamHandler.h>
#include <zelvor/chemistry/AASequence.h>
#include <zelvor/kernel/Matrix.h>

#include <memory>
#include <string>
#include <vector>

namespace Zelvor
{
  struct IsobaricChannelInformation
  {
    std::string name;        // "114", "127N", ...
    int id = 0;              // 0-based position in the kit
    std::string description; // free text from the parameters (sample name, ...)
    double center = 0.0;     // m/z of the reporter ion
  };

  // One kit's fixed layout: channel names and m/z and the default impurity percentages of each
  // channel at -2, -1, +1 and +2 Da.
  struct IsobaricKitDefinition
  {
    std::string name;
    std::string display_name;
    std::vector<std::string> channel_names;
    std::vector<double> channel_mz;
    std::vector<std::vector<double>> default_impurities; // per channel: -2, -1, +1, +2 (percent)
    std::string reference_channel;
    std::string label_modification; // the reagent's Unimod name, as a search lists it ("TMT6plex")
  };

  class IsobaricQuantitationMethod : public DefaultParamHandler
  {
  public:
    // Kits are numbered 1 to METHOD_COUNT.
    static constexpr int METHOD_COUNT = 9;

    explicit IsobaricQuantitationMethod(const IsobaricKitDefinition& kit);

    // Throws Exception::IllegalArgument for a number outside 1..METHOD_COUNT.
    static std::unique_ptr<IsobaricQuantitationMethod> create(int type);
    static std::string methodDisplayName(int type);
    static const IsobaricKitDefinition& kitDefinition(int type);

    const std::string& getMethodName() const { return kit_.name; }
    // The Unimod name of the kit's reagent, which the search must have used as a modification.
    const std::string& getLabelModification() const { return kit_.label_modification; }
    // Whether one of these search modifications ("TMT6plex (K)", "TMT6plex (N-term)", ...) is the kit's reagent.
    bool isLabelSearched(const std::vector<std::string>& search_modifications) const;
    // The peptide as the kit labels it: the reagent on an unmodified N-terminus and on every unmodified lysine.
    AASequence withLabel(const AASequence& peptide) const;
    const std::vector<IsobaricChannelInformation>& getChannelInformation() const { return channels_; }
    std::size_t getNumberOfChannels() const { return channels_.size(); }
    std::size_t getReferenceChannel() const { return reference_channel_; }

    // Rows: observed channel; columns: true channel. Column i holds where the signal of label i
    // ends up: 1 minus its impurities on the diagonal, each impurity at the channel it shifts to
    // (the nearest channel within 0.01 Th of the shifted m/z; impurities that land on no channel
    // of the kit are lost).
    Matrix<double> getIsotopeCorrectionMatrix() const;

    // Parses one impurity entry "a/b/c/d" (percent at -2/-1/+1/+2 Da); throws InvalidParameter.
    static std::vector<double> parseImpurities(const std::string& text, const std::string& channel);

  protected:
    void updateMembers_() override;

  private:
    IsobaricKitDefinition kit_;
    std::vector<IsobaricChannelInformation> channels_;
    std::vector<std::vector<double>> impurities_;
    std::size_t reference_channel_ = 0;
  };
} // namespace Zelvor

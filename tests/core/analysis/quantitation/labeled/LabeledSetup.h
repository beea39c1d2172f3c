// The channel tables and measurement settings of an MS1-labelled experiment as the quantification tool
// makes them from its defaults; tests change the settings they need.
#pragma once

#include <zelvor/analysis/quantitation/labeled/ChannelMeasurer.h>
#include <zelvor/analysis/quantitation/labeled/LabelChannelTable.h>
#include <zelvor/analysis/quantitation/labeled/LabeledQuantSettings.h>

#include <string>

namespace ZelvorTest
{
  struct LabeledSetup
  {
    explicit LabeledSetup(const std::string& labels = "[][Lys8,Arg10]") : channels(Zelvor::LabelChannelTable::withDefaultMasses(labels)) {}

    // A measurer over these tables and settings (it sees later changes of the settings).
    Zelvor::ChannelMeasurer measurer() const { return Zelvor::ChannelMeasurer(settings, channels); }

    Zelvor::LabelChannelTable channels;
    Zelvor::LabeledQuantSettings settings = Zelvor::LabeledQuantSettings::defaults();
  };
} // namespace ZelvorTest

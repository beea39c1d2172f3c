/*
 * Turns a fixed kit definition into editable parameters and back. The constructor publishes a
 * description per channel, the reference channel and one impurity string per channel as defaults.
 * updateMembers_ rebuilds the channel list, the parsed impurity percentages and the reference
 * index from the current parameters, and throws on malformed entries. getIsotopeCorrectionMatrix
 * reads those rebuilt vectors, so updateMembers_ must have run before it. isLabelSearched checks
 * the kit's reagent modification against search settings, and withLabel applies that modification
 * to a peptide.
 */
#include <zelvor/analysis/quantitation/IsobaricQuantitationMethod.h>

#include <algorithm>

#include <zelvor/base/Exception.h>
#include <zelvor/base/StringUtils.h>
#include <zelvor/chemistry/Constants.h>

#include <cmath>
#include <sstream>

namespace Zelvor
{
  namespace
  {

    // Joins the values with '/', the form parseImpurities reads back; {0, 1, 5.9, 0.2} becomes
    // "0/1/5.9/0.2" in the stream's default formatting.
    std::string formatImpurities(const std::vector<double>& values)
    {
      std::ostringstream out;
      for (std::size_t i = 0; i < values.size(); ++i)
      {
        if (i) out << '/';
        out << values[i];
      }
      return out.str();
    }

    // Keeps empty parts: "a//b" gives three parts and "" gives one empty part, so a missing value
    // reaches parseImpurities as an empty field that fails to parse instead of shortening the
    // list.
    std::vector<std::string> splitAt(const std::string& text, char separator)
    {
      std::vector<std::string> parts;
      std::string current;
      for (char c : text)
      {
        if (c == separator)
        {
          parts.push_back(current);
          current.clear();
        }
        else current += c;
      }
      // The text after the last separator, possibly empty, is always the final part.
      parts.push_back(current);
      return parts;
    }
  } // namespace

  IsobaricQuantitationMethod::IsobaricQuantitationMethod(const IsobaricKitDefinition& kit)
    : DefaultParamHandler(kit.name), kit_(kit)
  {
    std::vector<std::string> matrix;
    for (std::size_t i = 0; i < kit_.channel_names.size(); ++i)
    {
      defaults_.setValue("channel_" + kit_.channel_names[i] + "_description", "",
                         "Description for the content of the " + kit_.channel_names[i] + " channel.");
      // default_impurities must hold one entry per channel name; each entry becomes one string of
      // the list parameter.
      matrix.push_back(formatImpurities(kit_.default_impurities[i]));
    }
    defaults_.setValue("reference_channel", kit_.reference_channel,
                       "The reference channel (the channel the normalisation scales the others to).");
    defaults_.setValidStrings("reference_channel", kit_.channel_names);
    defaults_.setValue("correction_matrix", matrix,
                       "Isotope impurities of the lot, one entry per channel in channel order: the percentages of its "
                       "signal at -2/-1/+1/+2 Da, e.g. '0.0/1.0/5.9/0.2'.");
    defaultsToParam_();
  }

  // Prefix match followed by end of name, a space or '(': with reagent "TMT6plex", the names
  // "TMT6plex", "TMT6plex (K)" and "TMT6plex(N-term)" match, while "TMT6plexX" does not.
  bool IsobaricQuantitationMethod::isLabelSearched(const std::vector<std::string>& search_modifications) const
  {
    const std::string& reagent = kit_.label_modification;
    return std::any_of(search_modifications.begin(), search_modifications.end(), [&reagent](const std::string& name) {
      // The name, then its sites: "TMT6plex (K)", "TMT6plex(N-term)" or the bare name.
      return name.rfind(reagent, 0) == 0 && (name.size() == reagent.size() || name[reagent.size()] == ' ' || name[reagent.size()] == '(');
    });
  }

  // Returns a copy; an empty sequence comes back unchanged, and an existing N-terminal
  // modification or a modified lysine is left alone, so only free sites get the reagent.
  AASequence IsobaricQuantitationMethod::withLabel(const AASequence& peptide) const
  {
    AASequence labelled = peptide;
    if (labelled.empty()) return labelled;
    if (!labelled.hasNTerminalModification()) labelled.setNTerminalModification(kit_.label_modification);
    for (std::size_t i = 0; i < labelled.size(); ++i)
    {
      if (labelled[i].getOneLetterCode() == 'K' && !labelled[i].isModified()) labelled.setModification(i, kit_.label_modification);
    }
    return labelled;
  }

  // Four fields are required before any value is parsed, so "1/2/3" fails on the count. A field
  // that does not parse is set to -1 so that it hits the same range error as a negative value, and
  // isfinite rejects NaN and infinities. For example, "0/1/x/0" fails at "x".
  std::vector<double> IsobaricQuantitationMethod::parseImpurities(const std::string& text, const std::string& channel)
  {
    const std::vector<std::string> parts = splitAt(text, '/');
    if (parts.size() != 4)
    {
      throw Exception::InvalidParameter(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                        "correction_matrix entry '" + text + "' of channel " + channel +
                                          " must hold four values a/b/c/d (percent at -2/-1/+1/+2 Da)");
    }
    std::vector<double> values;
    for (const auto& part : parts)
    {
      double value = 0.0;
      try
      {
        // Trimming allows spaces around each value, as in "0 / 1.0 / 5.9 / 0.2".
        value = StringUtils::toDouble(StringUtils::trim(part));
      }
      catch (const Exception::BaseException&)
      {
        value = -1.0;
      }
      if (!std::isfinite(value) || value < 0.0 || value > 100.0)
      {
        throw Exception::InvalidParameter(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                          "correction_matrix entry '" + text + "' of channel " + channel +
                                            ": every value must be a percentage between 0 and 100");
      }
      values.push_back(value);
    }
    return values;
  }

  // Rebuilds every derived member from the kit and the current parameters; channel_mz must be as
  // long as channel_names.
  void IsobaricQuantitationMethod::updateMembers_()
  {
    channels_.clear();
    for (std::size_t i = 0; i < kit_.channel_names.size(); ++i)
    {
      IsobaricChannelInformation info;
      info.name = kit_.channel_names[i];
      info.id = static_cast<int>(i);
      info.center = kit_.channel_mz[i];
      info.description = param_.getValue("channel_" + info.name + "_description").toString();
      channels_.push_back(info);
    }
    const std::vector<std::string> matrix = param_.getValue("correction_matrix").toStringVector();
    // Exactly one impurity entry per channel, in channel order, or the whole update fails.
    if (matrix.size() != channels_.size())
    {
      throw Exception::InvalidParameter(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                        "correction_matrix of " + kit_.name + " needs " + std::to_string(channels_.size()) +
                                          " entries (one per channel), got " + std::to_string(matrix.size()));
    }
    impurities_.clear();
    for (std::size_t i = 0; i < matrix.size(); ++i)
    {
      impurities_.push_back(parseImpurities(matrix[i], channels_[i].name));
      double sum = 0.0;
      for (double v : impurities_.back()) sum += v;
      // A sum of 100% or more would leave 1 minus the impurities at or below zero on the matrix
      // diagonal, so an entry such as 40/30/20/10 is rejected.
      if (sum >= 100.0)
      {
        throw Exception::InvalidParameter(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                          "correction_matrix entry of channel " + channels_[i].name +
                                            ": the impurities add up to 100% or more");
      }
    }
    const std::string reference = param_.getValue("reference_channel").toString();
    // If no channel carries the configured name, the first channel (index 0) is used.
    reference_channel_ = 0;
    for (std::size_t i = 0; i < channels_.size(); ++i)
    {
      // If names repeat, the last match wins.
      if (channels_[i].name == reference) reference_channel_ = i;
    }
  }

  // Column label describes the signal of true channel label. Each of its four impurities goes to
  // the channel within 0.01 of center plus shift times the 13C-12C mass difference, and the
  // diagonal keeps 1 minus all four impurities. For example, impurities 0/1/5/0 give 0.94 on the
  // diagonal, 0.01 at the channel about 1 Da lower and 0.05 at the channel about 1 Da higher. If
  // no channel lies at a shifted m/z, that share is lost and the column sums to less than 1.
  Matrix<double> IsobaricQuantitationMethod::getIsotopeCorrectionMatrix() const
  {
    const std::size_t n = channels_.size();
    Matrix<double> matrix(n, n, 0.0);
    static const int shifts[4] = {-2, -1, 1, 2};
    for (std::size_t label = 0; label < n; ++label)
    {
      double lost = 0.0;
      for (int k = 0; k < 4; ++k)
      {
        // Percent to fraction, counted as lost whether or not a channel receives it.
        const double fraction = impurities_[label][k] / 100.0;
        lost += fraction;
        if (fraction == 0.0) continue;
        const double target = channels_[label].center + shifts[k] * Constants::C13C12_MASSDIFF_U;
        std::size_t best = n;
        // Only channels closer than 0.01 qualify; best stays n when none does, and that impurity
        // is dropped.
        double best_distance = 0.01;
        for (std::size_t j = 0; j < n; ++j)
        {
          const double distance = std::fabs(channels_[j].center - target);
          if (distance < best_distance)
          {
            best_distance = distance;
            best = j;
          }
        }
        if (best < n) matrix(best, label) += fraction;
      }
      // Adds to the diagonal cell, which starts at 0.
      matrix(label, label) += 1.0 - lost;
    }
    return matrix;
  }
} // namespace Zelvor

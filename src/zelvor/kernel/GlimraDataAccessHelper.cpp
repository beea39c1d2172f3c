/*
 * Converts the full data model into the light DIA types and back for sequence text. Spectra and
 * chromatograms become lists of described binary arrays, with m/z or time at index 0, intensity at
 * index 1 and any further arrays after them, and getDriftTimeArray relies on that order and on the
 * descriptions built by describe. convertTargetedExp copies proteins, compounds and transitions.
 * It uses modifiedSequence to write each peptide's full name, and takes missing compound values
 * from the first transition that refers to the compound.
 */
#include <zelvor/kernel/GlimraDataAccessHelper.h>

#include <zelvor/base/StringUtils.h>
#include <zelvor/kernel/MSChromatogram.h>
#include <zelvor/kernel/MSSpectrum.h>
#include <zelvor/kernel/TargetedExperiment.h>

#include <cctype>
#include <map>

namespace Zelvor
{
  namespace
  {
    // Joins the name, the accession and the unit accession into one description, for example name
    // "N", accession "A" and unit "U" give "N (A, U)". With no ids there are no parentheses, and
    // if all three are empty the result is an empty string.
    std::string describe(const DataArrays::FloatDataArray& array)
    {
      std::string text = array.getName();
      std::string ids = array.getAccession();
      if (!array.getUnitAccession().empty()) ids += (ids.empty() ? "" : ", ") + array.getUnitAccession();
      if (!ids.empty()) text += (text.empty() ? "" : " ") + ("(" + ids + ")");
      return text;
    }
  } // namespace

  Glimra::SpectrumPtr GlimraDataAccessHelper::convertToSpectrumPtr(const MSSpectrum& spectrum)
  {
    // peakArraysOf supplies the m/z and intensity arrays, and the overload below does the rest.
    return convertToSpectrumPtr(peakArraysOf(spectrum), spectrum);
  }

  Glimra::SpectrumPtr GlimraDataAccessHelper::convertToSpectrumPtr(SpectrumPeakArrays&& peaks,
                                                                   const MSSpectrum& spectrum)
  {
    auto result = std::make_shared<Glimra::GlimraSpectrum>();
    auto mz = std::make_shared<Glimra::BinaryDataArray>();
    auto intensity = std::make_shared<Glimra::BinaryDataArray>();
    mz->description = "m/z array (MS:1000514)";
    intensity->description = "intensity array (MS:1000515)";
    // The arrays are moved out of `peaks`, which is left moved-from. m/z must stay at index 0 and
    // intensity at index 1, because getDriftTimeArray starts its search at index 2.
    mz->data = std::move(peaks.mz);
    intensity->data = std::move(peaks.intensity);
    result->binary_data_arrays.push_back(mz);
    result->binary_data_arrays.push_back(intensity);
    // The extra arrays keep the spectrum's own order from index 2 on. Their descriptions come from
    // describe, which getDriftTimeArray matches case-insensitively.
    for (const auto& array : spectrum.getFloatDataArrays())
    {
      auto extra = std::make_shared<Glimra::BinaryDataArray>();
      extra->description = describe(array);
      extra->data.assign(array.begin(), array.end());
      result->binary_data_arrays.push_back(extra);
    }
    return result;
  }

  Glimra::ChromatogramPtr GlimraDataAccessHelper::convertToChromatogramPtr(const MSChromatogram& chromatogram)
  {
    auto result = std::make_shared<Glimra::GlimraChromatogram>();
    auto time = std::make_shared<Glimra::BinaryDataArray>();
    auto intensity = std::make_shared<Glimra::BinaryDataArray>();
    time->description = "time array (MS:1000595)";
    intensity->description = "intensity array (MS:1000515)";
    // Both arrays get one entry per peak, so index k of time and intensity is the same point.
    for (const auto& p : chromatogram)
    {
      time->data.push_back(p.getRT());
      intensity->data.push_back(p.getIntensity());
    }
    result->binary_data_arrays.push_back(time);
    result->binary_data_arrays.push_back(intensity);
    return result;
  }

  std::string GlimraDataAccessHelper::modifiedSequence(const std::string& sequence,
                                                       const std::vector<Glimra::LightModification>& modifications,
                                                       const std::vector<double>& mass_deltas)
  {
    const int n = static_cast<int>(sequence.size());
    // Locations are clamped, so anything below 0 becomes -1 and anything at or beyond the length
    // becomes n. Several modifications on one position are joined in input order. With an empty
    // sequence every non-negative location lands on key 0, which is n, and is written as a
    // C-terminal tag.
    std::map<int, std::string> tags; // position -> text after that residue (-1: N-terminus, n: C-terminus)
    for (std::size_t i = 0; i < modifications.size(); ++i)
    {
      const auto& m = modifications[i];
      std::string tag;
      if (m.unimod_id >= 0) tag = "(UniMod:" + std::to_string(m.unimod_id) + ")";
      else
      {
        // A modification without a UNIMOD id takes the delta at its own index. A missing delta
        // counts as 0, which is written with a "+". A negative delta gets no "+".
        const double delta = i < mass_deltas.size() ? mass_deltas[i] : 0.0;
        tag = std::string("[") + (delta >= 0 ? "+" : "") + StringUtils::toString(delta, false) + "]";
      }
      tags[m.location < 0 ? -1 : (m.location >= n ? n : m.location)] += tag;
    }
    std::string out;
    // For example, UniMod 1 at location -1 on "PEPTIDE" gives ".(UniMod:1)PEPTIDE", and UniMod 21
    // at location 3 gives "PEPT(UniMod:21)IDE".
    if (tags.count(-1)) out += "." + tags[-1];
    for (int i = 0; i < n; ++i)
    {
      out += sequence[static_cast<std::size_t>(i)];
      if (tags.count(i)) out += tags[i];
    }
    if (tags.count(n)) out += "." + tags[n];
    return out;
  }

  std::string GlimraDataAccessHelper::parseModifiedSequence(const std::string& text,
                                                            std::vector<Glimra::LightModification>& modifications)
  {
    // The output vector is cleared first, so earlier contents never mix with the result.
    modifications.clear();
    std::string residues;
    std::size_t i = 0;
    while (i < text.size())
    {
      const char c = text[i];
      if (c == '(' || c == '[' || c == '{')
      {
        const char close = c == '(' ? ')' : (c == '[' ? ']' : '}');
        // Depth counts only the opening bracket's own kind, so "(a(b)c)" is skipped as one group.
        // An unclosed bracket makes j reach the end, which consumes the rest of the text and ends
        // the loop.
        int depth = 0;
        std::size_t j = i;
        for (; j < text.size(); ++j)
        {
          if (text[j] == c) ++depth;
          else if (text[j] == close && --depth == 0) break;
        }
        const std::string inner = text.substr(i + 1, (j < text.size() ? j : text.size()) - i - 1);
        // The prefix test is case-insensitive and the number starts after its seven characters. A
        // text whose number does not parse adds nothing. Mass-delta tags such as "[+15.99]" are
        // skipped, so they are not read back.
        if (StringUtils::startsWith(StringUtils::toLower(inner), "unimod:"))
        {
          std::int32_t id = -1;
          if (StringUtils::tryToInt32(inner.substr(7), id))
          {
            // The location is the index of the last residue read so far. "PEPT(UniMod:21)" gives
            // 3, and a tag before any letter gives -1, even after a leading ".".
            modifications.push_back(Glimra::LightModification{static_cast<int>(residues.size()) - 1, id});
          }
        }
        i = j + 1;
        continue;
      }
      // Only letters become residues; '.', '_', digits and any other characters are dropped.
      if (std::isalpha(static_cast<unsigned char>(c))) residues += c;
      ++i;
    }
    // A modification after the last residue that followed a trailing '.' is C-terminal.
    return residues;
  }

  void GlimraDataAccessHelper::convertTargetedExp(const TargetedExperiment& experiment,
                                                  Glimra::LightTargetedExperiment& light)
  {
    // The target is cleared first, so the call replaces its contents rather than appending to
    // them.
    light.clear();
    for (const auto& p : experiment.proteins)
    {
      light.proteins.push_back(Glimra::LightProtein{p.id, p.sequence});
    }
    std::map<std::string, const TargetedExperiment::Transition*> first_transition;
    // emplace does not overwrite an existing key, so each compound_ref keeps its first transition
    // in list order.
    for (const auto& t : experiment.transitions) first_transition.emplace(t.compound_ref, &t);

    for (const auto& c : experiment.compounds)
    {
      Glimra::LightCompound lc;
      lc.id = c.id;
      lc.rt = c.rt;
      lc.drift_time = c.drift_time;
      lc.charge = c.charge;
      lc.sequence = c.sequence;
      lc.compound_name = c.name;
      lc.peptide_group_label = c.peptide_group_label;
      lc.protein_refs = c.protein_refs;
      std::vector<double> deltas;
      for (const auto& m : c.modifications)
      {
        lc.modifications.push_back(Glimra::LightModification{m.location, m.unimod_id});
        deltas.push_back(m.mass_delta);
      }
      // A compound without a sequence keeps an empty full_peptide_name.
      if (!c.sequence.empty()) lc.full_peptide_name = modifiedSequence(c.sequence, lc.modifications, deltas);
      auto it = first_transition.find(c.id);
      if (it != first_transition.end())
      {
        // The charge is filled in only when it is 0. Precursor m/z and decoy come from the first
        // transition whenever one exists, and a compound with no transitions keeps its defaults
        // for them.
        if (lc.charge == 0) lc.charge = it->second->precursor_charge;
        lc.precursor_mz = it->second->precursor_mz;
        lc.decoy = it->second->decoy;
      }
      light.compounds.push_back(std::move(lc));
    }
    for (const auto& t : experiment.transitions)
    {
      Glimra::LightTransition lt;
      lt.transition_name = t.id;
      lt.peptide_ref = t.compound_ref;
      // A negative library intensity is stored as 0.
      lt.library_intensity = t.library_intensity < 0 ? 0.0 : t.library_intensity;
      lt.product_mz = t.product_mz;
      lt.precursor_mz = t.precursor_mz;
      lt.fragment_charge = t.product_charge;
      lt.fragment_type = t.fragment_type;
      lt.fragment_nr = t.fragment_nr;
      lt.annotation = t.annotation;
      lt.decoy = t.decoy;
      lt.detecting_transition = t.detecting;
      lt.identifying_transition = t.identifying;
      lt.quantifying_transition = t.quantifying;
      light.transitions.push_back(std::move(lt));
    }
    // This second pass runs only after every compound is in `light`, so the lookup can see all of
    // them.
    for (auto& lt : light.transitions)
    {
      lt.precursor_im = light.getCompoundByRef(lt.peptide_ref).drift_time;
    }
  }
} // namespace Zelvor

namespace Glimra
{
  BinaryDataArrayPtr GlimraSpectrum::getDriftTimeArray() const
  {
    // The search starts at index 2, skipping the m/z and intensity arrays. It lowercases each
    // description and returns the first one that names ion mobility, drift time or 1/k0, or
    // nullptr if none does.
    for (std::size_t i = 2; i < binary_data_arrays.size(); ++i)
    {
      const std::string d = Zelvor::StringUtils::toLower(binary_data_arrays[i]->description);
      if (Zelvor::StringUtils::contains(d, "ion mobility") || Zelvor::StringUtils::contains(d, "drift time") ||
          Zelvor::StringUtils::contains(d, "1/k0"))
      {
        return binary_data_arrays[i];
      }
    }
    return nullptr;
  }
} // namespace Glimra

#include <zelvor/analysis/dia/extraction/GlimraHelper.h>

#include <cmath>
#include <unordered_map>
#include <unordered_set>

namespace Zelvor
{
  namespace
  {
    // Compounds referred to by the chosen transitions, then the proteins of those compounds.
    void completeSubList(const Glimra::LightTargetedExperiment& list, Glimra::LightTargetedExperiment& sub)
    {
      std::unordered_set<std::string> refs;
      for (const auto& t : sub.transitions) refs.insert(t.peptide_ref);
      std::unordered_set<std::string> proteins;
      for (const auto& c : list.compounds)
      {
        if (!refs.count(c.id)) continue;
        sub.compounds.push_back(c);
        proteins.insert(c.protein_refs.begin(), c.protein_refs.end());
      }
      for (const auto& p : list.proteins)
        if (proteins.count(p.id)) sub.proteins.push_back(p);
    }
  } // namespace

  void GlimraHelper::selectSwathTransitions(const Glimra::LightTargetedExperiment& list,
                                            Glimra::LightTargetedExperiment& sub, double min_upper_edge_dist,
                                            double lower, double upper)
  {
    sub.clear();
    for (const auto& t : list.transitions)
    {
      if (t.precursor_mz >= lower && t.precursor_mz < upper - min_upper_edge_dist) sub.transitions.push_back(t);
    }
    completeSubList(list, sub);
  }

  void GlimraHelper::selectSwathTransitionsPasef(const Glimra::LightTargetedExperiment& list, std::vector<int>& windows,
                                                 double min_upper_edge_dist, const std::vector<Glimra::SwathMap>& maps)
  {
    windows.assign(list.transitions.size(), -1);
    std::unordered_map<std::string, double> compound_im; // calibration corrects the compounds' values
    for (const auto& c : list.compounds) compound_im.emplace(c.id, c.drift_time);
    for (std::size_t j = 0; j < list.transitions.size(); ++j)
    {
      const auto& t = list.transitions[j];
      const auto it = compound_im.find(t.peptide_ref);
      const double p = t.precursor_mz, im = it != compound_im.end() && it->second >= 0 ? it->second : t.precursor_im;
      double best_im = 0.0, best_mz = 0.0;
      for (std::size_t i = 0; i < maps.size(); ++i)
      {
        const auto& m = maps[i];
        if (m.ms1 || p < m.lower || p >= m.upper - min_upper_edge_dist) continue;
        if (m.imLower >= 0 && m.imUpper >= 0 && (im < m.imLower || im > m.imUpper)) continue;
        const double d_im = (m.imLower >= 0 && m.imUpper >= 0) ? std::abs((m.imLower + m.imUpper) / 2 - im) : 0.0;
        const double d_mz = std::abs(m.center - p);
        if (windows[j] < 0 || d_im < best_im || (d_im == best_im && d_mz < best_mz))
        {
          windows[j] = static_cast<int>(i);
          best_im = d_im;
          best_mz = d_mz;
        }
      }
    }
  }

  void GlimraHelper::assignBestMatchingWindows(const Glimra::LightTargetedExperiment& list, std::vector<int>& windows,
                                               const std::vector<Glimra::SwathMap>& maps, double min_upper_edge_dist)
  {
    windows.resize(list.transitions.size(), -1);
    for (std::size_t i = 0; i < maps.size(); ++i)
    {
      const auto& m = maps[i];
      if (m.ms1) continue; // an MS1 map holds no fragments
      for (std::size_t j = 0; j < list.transitions.size(); ++j)
      {
        const double p = list.transitions[j].precursor_mz;
        if (!(m.lower < p && p < m.upper && std::abs(m.upper - p) >= min_upper_edge_dist)) continue;
        const int current = windows[j];
        if (current < 0 || std::abs(m.center - p) < std::abs(maps[static_cast<std::size_t>(current)].center - p))
        {
          windows[j] = static_cast<int>(i);
        }
      }
    }
  }

  Glimra::LightTargetedExperiment GlimraHelper::subListForWindow(const Glimra::LightTargetedExperiment& list,
                                                                 const std::vector<int>& windows, int window)
  {
    Glimra::LightTargetedExperiment sub;
    for (std::size_t j = 0; j < list.transitions.size() && j < windows.size(); ++j)
      if (windows[j] == window) sub.transitions.push_back(list.transitions[j]);
    completeSubList(list, sub);
    return sub;
  }

  Glimra::LightTargetedExperiment GlimraHelper::sliceCompoundBatch(const Glimra::LightTargetedExperiment& source,
                                                                   std::size_t batch_size, std::size_t batch)
  {
    Glimra::LightTargetedExperiment sub;
    sub.proteins = source.proteins;
    const std::size_t n = source.compounds.size();
    const std::size_t begin = batch * batch_size;
    if (batch_size == 0 || begin >= n) return sub;
    const std::size_t end = std::min(begin + batch_size, n);
    std::unordered_set<std::string> ids;
    for (std::size_t i = begin; i < end; ++i)
    {
      sub.compounds.push_back(source.compounds[i]);
      ids.insert(source.compounds[i].id);
    }
    for (const auto& t : source.transitions)
      if (ids.count(t.peptide_ref)) sub.transitions.push_back(t);
    return sub;
  }

  std::size_t GlimraHelper::effectiveBatchSize(long long batch_size, std::size_t compounds)
  {
    if (batch_size < 1 || compounds < static_cast<std::size_t>(batch_size)) return compounds;
    return static_cast<std::size_t>(batch_size);
  }

  std::size_t GlimraHelper::batchCount(std::size_t batch_size, std::size_t compounds)
  {
    if (batch_size < 1) return 0;
    return (compounds + batch_size - 1) / batch_size;
  }
} // namespace Zelvor

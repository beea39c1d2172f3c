/*
 * Recognizes kinds of scores by name and switches the main score of peptide hits to a score of a
 * chosen kind. Names are compared after normalization against a fixed list per kind. The switch
 * runs in two passes over the identifications: the first collects the new score of every hit and
 * throws before anything is written, and the second writes the scores, keeps the old main score as
 * a meta value and renames the score type.
 */
#include <zelvor/analysis/id/IDScoreSwitcherAlgorithm.h>

#include <zelvor/base/Exception.h>

#include <algorithm>
#include <cctype>
#include <vector>

namespace Zelvor
{
  namespace
  {
    // Lower-cases the name and strips a trailing "_score" if something comes before it:
    // "PEP_score" gives "pep", while "_score" alone stays as it is.
    std::string normalized(std::string name)
    {
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      const std::string suffix = "_score";
      if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
      {
        name.resize(name.size() - suffix.size());
      }
      return name;
    }

    // The list entries are compared with normalized names, so they are lower case and carry no
    // "_score" suffix. RAW and RAW_EVAL get the empty list, so isScoreType is false for them with
    // every name.
    const std::vector<std::string>& namesOf(IDScoreSwitcherAlgorithm::ScoreType type)
    {
      using T = IDScoreSwitcherAlgorithm::ScoreType;
      static const std::vector<std::string> pep = {"posterior error probability", "pep", "ms:1001493", "percolator:pep",
                                                   "posterior_error_probability"};
      static const std::vector<std::string> pp = {"posterior probability"};
      static const std::vector<std::string> q = {"q-value", "qvalue", "ms:1001491", "percolator:q value", "ms:1002054"};
      static const std::vector<std::string> fdr = {"fdr", "false discovery rate"};
      static const std::vector<std::string> none;
      switch (type)
      {
        case T::PEP: return pep;
        case T::PP: return pp;
        case T::QVAL: return q;
        case T::FDR: return fdr;
        default: return none;
      }
    }
  } // namespace

  bool IDScoreSwitcherAlgorithm::isScoreType(const std::string& name, ScoreType type)
  {
    const auto& names = namesOf(type);
    return std::find(names.begin(), names.end(), normalized(name)) != names.end();
  }

  std::string IDScoreSwitcherAlgorithm::canonicalName(ScoreType type)
  {
    switch (type)
    {
      case ScoreType::PEP: return "Posterior Error Probability";
      case ScoreType::PP: return "Posterior Probability";
      case ScoreType::QVAL: return "q-value";
      case ScoreType::FDR: return "FDR";
      case ScoreType::RAW_EVAL: return "E-value";
      case ScoreType::RAW: return "raw";
    }
    // Reached only for values outside the listed enumerators.
    return "raw";
  }

  bool IDScoreSwitcherAlgorithm::isHigherBetter(ScoreType type)
  {
    // Only posterior probability and raw scores count as higher-is-better; the others, including
    // E-values, count as lower-is-better.
    return type == ScoreType::PP || type == ScoreType::RAW;
  }

  void IDScoreSwitcherAlgorithm::switchToGeneralScoreType(PeptideIdentificationList& identifications, ScoreType type, std::size_t& counter)
  {
    // First find every new score, so that a failure leaves the list unchanged.
    std::vector<std::vector<std::pair<double, std::string>>> found(identifications.size());
    for (std::size_t i = 0; i < identifications.size(); ++i)
    {
      const auto& identification = identifications[i];
      // When the identification's own score type is already of the kind, every hit keeps its
      // current score and no meta value is searched.
      const bool main_is_type = isScoreType(identification.getScoreType(), type);
      for (const auto& hit : identification.getHits())
      {
        if (main_is_type)
        {
          // An empty key marks a score that needs no change in the second pass.
          found[i].emplace_back(hit.getScore(), std::string());
          continue;
        }
        std::vector<std::string> keys;
        hit.getKeys(keys);
        // The first key of the kind is taken, in the order in which getKeys returns them.
        auto key = std::find_if(keys.begin(), keys.end(), [type](const std::string& k) { return isScoreType(k, type); });
        if (key == keys.end())
        {
          // Thrown during collection, before any hit has been changed.
          throw Exception::MissingInformation(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                              "No score of type '" + canonicalName(type) + "' found for a hit of sequence '" +
                                                hit.getSequence().toString() + "' (main score '" + identification.getScoreType() + "').");
        }
        found[i].emplace_back(static_cast<double>(hit.getMetaValue(*key)), *key);
      }
    }
    for (std::size_t i = 0; i < identifications.size(); ++i)
    {
      auto& identification = identifications[i];
      auto& hits = identification.getHits();
      const std::string old_type = identification.getScoreType();
      for (std::size_t h = 0; h < hits.size(); ++h)
      {
        // Only hits whose score came from a meta value are rewritten.
        if (!found[i][h].second.empty())
        {
          // The old main score is saved only when the old type has a name and no meta value of
          // that name exists, so an existing value is not overwritten.
          if (!old_type.empty() && !hits[h].metaValueExists(old_type + "_score")) hits[h].setMetaValue(old_type + "_score", hits[h].getScore());
          hits[h].setScore(found[i][h].first);
        }
        // Counts every hit visited, including those whose score stayed as it was; the counter is
        // added to and never reset.
        ++counter;
      }
      // The type is set to the canonical name even when only the name differed, for example "pep"
      // becomes "Posterior Error Probability".
      identification.setScoreType(canonicalName(type));
      identification.setHigherScoreBetter(isHigherBetter(type));
    }
  }
} // namespace Zelvor

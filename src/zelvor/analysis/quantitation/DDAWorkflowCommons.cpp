/*
 * Pairs each spectra file with the identification file at the same position, keyed by the spectra
 * file's absolute path instead of the name as given. A length mismatch throws before any pairing,
 * and the first repeated spectra path also throws, so on success every input pair appears exactly
 * once.
 */
#include <zelvor/analysis/quantitation/DDAWorkflowCommons.h>

#include <zelvor/base/Exception.h>
#include <zelvor/base/File.h>

namespace Zelvor::DDAWorkflowCommons
{
  std::map<std::string, std::string> mapMzML2Ids(const std::vector<std::string>& spectra, const std::vector<std::string>& identifications)
  {
    if (spectra.size() != identifications.size())
    {
      throw Exception::InvalidParameter(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                        "Number of spectra files (" + std::to_string(spectra.size()) + ") must match number of ID files (" +
                                          std::to_string(identifications.size()) + ").");
    }
    std::map<std::string, std::string> result;
    for (std::size_t i = 0; i < spectra.size(); ++i)
    {
      // The key is the absolute path, so std::map orders the result by that path, not by input
      // position.
      const std::string path = File::absolutePath(spectra[i]);
      // emplace keeps an existing entry and reports false in .second, so the first pairing is
      // never overwritten before the throw.
      if (!result.emplace(path, identifications[i]).second)
      {
        throw Exception::InvalidParameter(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION, "Spectra file '" + spectra[i] + "' is given twice.");
      }
    }
    return result;
  }
} // namespace Zelvor::DDAWorkflowCommons

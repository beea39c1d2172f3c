// mzQC 1.0.0 documents of DIA run metrics, with PSI-MS terms of the installed vocabulary.
#pragma once

#include <zelvor/kernel/AcquisitionMetrics.h>

#include <string>
#include <vector>

namespace Zelvor
{
  class MzQCFile
  {
  public:
    // Builds the document text (with its final line feed). Returns false, after a warning, when a
    // run would have no quality metric: the schema forbids an empty list.
    [[nodiscard]] static bool write(const std::vector<RunMetrics>& runs, std::string& text,
                                    const std::string& software_version, const std::string& creation_date);

    // The file URI of a path: absolute, UTF-8 (Latin-1 bytes converted), reserved bytes percent-encoded.
    static std::string fileUri(const std::string& path);
    // The "data-version" of an OBO file's header, or "" (no file, no such line before the first term).
    static std::string cvVersion(const std::string& path);
  };
} // namespace Zelvor

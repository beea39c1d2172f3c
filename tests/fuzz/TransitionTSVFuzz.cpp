// Fuzz target: the transition TSV reader, followed by the identifier checks every tool applies.
#include "FuzzSupport.h"

#include <zelvor/format/transitiontsv/TransitionTSVFile.h>
#include <zelvor/kernel/GlimraLibraryIDNormalizer.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  return ZelvorFuzz::readAs("library.tsv", data, size, [](const std::string& f) {
    Glimra::LightTargetedExperiment library;
    Zelvor::TransitionTSVFile reader;
    reader.setLogType(Zelvor::ProgressLogger::NO_PROGRESS);
    reader.convertTSVToTargetedExperiment(f, Zelvor::FileTypes::TSV, library);
    (void)Zelvor::GlimraLibraryIDNormalizer::normalizeSourceIDs(library);
  });
}

// Fuzz target: the TraML reader and the conversion into the light transition list.
#include "FuzzSupport.h"

#include <zelvor/format/traml/TraMLFile.h>
#include <zelvor/kernel/GlimraDataAccessHelper.h>
#include <zelvor/kernel/GlimraLibraryIDNormalizer.h>
#include <zelvor/kernel/TargetedExperiment.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  // The bytes become scratch()/library.TraML; a BaseException at any step ends the lambda early,
  // and readAs swallows it.
  return ZelvorFuzz::readAs("library.TraML", data, size, [](const std::string& f) {
    Zelvor::TargetedExperiment experiment;
    Zelvor::TraMLFile reader;
    // Progress output is switched off.
    reader.setLogType(Zelvor::ProgressLogger::NO_PROGRESS);
    reader.load(f, experiment);
    Glimra::LightTargetedExperiment library;
    // Conversion and normalization run only when load returns, so they only ever see experiments
    // the reader accepted.
    Zelvor::GlimraDataAccessHelper::convertTargetedExp(experiment, library);
    (void)Zelvor::GlimraLibraryIDNormalizer::normalizeSourceIDs(library);
  });
}

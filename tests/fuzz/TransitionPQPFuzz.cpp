// Fuzz target: the PQP library reader (an SQLite file) and its identifier map.
#include "FuzzSupport.h"

#include <zelvor/format/pqp/TransitionPQPFile.h>
#include <zelvor/kernel/GlimraLibraryIDNormalizer.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  // The bytes become scratch()/library.pqp, which the converter and the identifier-map read each
  // open by path.
  return ZelvorFuzz::readAs("library.pqp", data, size, [](const std::string& f) {
    Glimra::LightTargetedExperiment library;
    Zelvor::TransitionPQPFile reader;
    reader.setLogType(Zelvor::ProgressLogger::NO_PROGRESS);
    reader.convertPQPToTargetedExperiment(f, library, false);
    // A BaseException here also skips the identifier-map read that follows, since both run inside
    // the same try.
    Zelvor::GlimraLibraryIDNormalizer::validateCanonicalIDs(library);
    (void)Zelvor::TransitionPQPFile::getPQPCurrentIDToTraMLIDMap(f, "TRANSITION");
  });
}

// Helpers of the ExtendedFastaBuilder tests: paths into the program's sources and log capture.
#pragma once

#include "source/ExtendedFastaBuilderEntries.h"
#include "source/ExtendedFastaBuilderOutput.h"
#include "source/ExtendedFastaBuilderRun.h"
#include "source/IsoformMapping.h"

#include <LogCapture.h>

#include <zelvor/base/LogStream.h>
#include <zelvor/format/peff/PeffWriter.h>
#include <zelvor/format/uniprot/UniProtXMLFile.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace EfbTest
{
  using LogCapture = ZelvorTest::LogCapture;

  // Builds a feature located by a begin-end range, so has_range is set and has_position stays at
  // its default.
  inline Zelvor::UniProtFeature rangeFeature(const std::string& type, std::int32_t begin, std::int32_t end,
                                             const std::string& description = "")
  {
    Zelvor::UniProtFeature f;
    f.type = type;
    f.has_range = true;
    f.begin = begin;
    f.end = end;
    f.description = description;
    return f;
  }

  // Builds a feature located at one residue, setting has_position so code that reads the location
  // uses position.
  inline Zelvor::UniProtFeature positionFeature(const std::string& type, std::int32_t position,
                                                const std::string& description = "")
  {
    Zelvor::UniProtFeature f;
    f.type = type;
    f.has_position = true;
    f.position = position;
    f.description = description;
    return f;
  }
} // namespace EfbTest

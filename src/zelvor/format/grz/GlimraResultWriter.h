// The sink of extracted features shared by the GRZ file writer and the GRZPQ archive writer,
// so that the extraction can write either working format through one interface.
#pragma once

#include <zelvor/format/grz/GRZFeatureBatch.h>
#include <zelvor/format/grz/GRZRecords.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Zelvor
{
  class GlimraResultWriter
  {
  public:
    virtual ~GlimraResultWriter() = default;
    // Adds a run and returns its identifier.
    virtual std::int64_t addRun(const std::string& filename) = 0;
    // Adds a run under a given identifier (at least 1).
    virtual void addRun(std::int64_t run_id, const std::string& filename) = 0;
    // Removes the features (and their scores) of a run, keeping the run itself.
    virtual void clearRun(std::int64_t run_id) = 0;
    // Writes the features of a run.
    virtual void writeFeatures(std::int64_t run_id, const std::vector<GRZFeatureRecord>& features) = 0;
    // Writes the features of a run in one transaction from laid-out records, slice after slice.
    virtual void writeFeatureSlices(std::int64_t run_id, const std::vector<GRZFeatureSlice>& slices) = 0;
    // Ends the writing after the last features: a GRZ file (every write a transaction of its own)
    // records that it is complete; the GRZPQ archive writer commits its archive.
    virtual void commit() = 0;
  };
} // namespace Zelvor

// A result writer that hands every call to another, chosen by target() at each call: the base of
// writers that make, switch or join the writer underneath.
#pragma once

#include <zelvor/format/grz/GlimraResultWriter.h>

namespace Zelvor
{
  class ForwardingResultWriter : public GlimraResultWriter
  {
  public:
    std::int64_t addRun(const std::string& filename) override { return target().addRun(filename); }
    void addRun(std::int64_t run_id, const std::string& filename) override { target().addRun(run_id, filename); }
    void clearRun(std::int64_t run_id) override { target().clearRun(run_id); }
    void writeFeatures(std::int64_t run_id, const std::vector<GRZFeatureRecord>& features) override
    {
      target().writeFeatures(run_id, features);
    }
    void writeFeatureSlices(std::int64_t run_id, const std::vector<GRZFeatureSlice>& slices) override
    {
      target().writeFeatureSlices(run_id, slices);
    }
    void commit() override { target().commit(); }

  protected:
    // The writer the next call goes to.
    virtual GlimraResultWriter& target() = 0;
  };
} // namespace Zelvor

// A result writer made on first use: the factory runs when the first call arrives, so that the
// file it writes to may still be in the making (on another thread) until then. A factory that
// throws leaves nothing made; the next call tries again.
#pragma once

#include <zelvor/format/grz/GlimraResultWriter.h>

#include <functional>
#include <memory>
#include <utility>

namespace Zelvor
{
  class DeferredResultWriter : public GlimraResultWriter
  {
  public:
    using Factory = std::function<std::unique_ptr<GlimraResultWriter>()>;

    explicit DeferredResultWriter(Factory factory) : factory_(std::move(factory)) {}

    std::int64_t addRun(const std::string& filename) override { return writer().addRun(filename); }
    void addRun(std::int64_t run_id, const std::string& filename) override { writer().addRun(run_id, filename); }
    void clearRun(std::int64_t run_id) override { writer().clearRun(run_id); }
    void writeFeatures(std::int64_t run_id, const std::vector<GRZFeatureRecord>& features) override
    {
      writer().writeFeatures(run_id, features);
    }
    void commit() override { writer().commit(); }

  private:
    GlimraResultWriter& writer()
    {
      if (!writer_) writer_ = factory_();
      return *writer_;
    }

    Factory factory_;
    std::unique_ptr<GlimraResultWriter> writer_;
  };
} // namespace Zelvor

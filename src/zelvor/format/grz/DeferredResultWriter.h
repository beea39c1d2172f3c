// A result writer made on first use: the factory runs when the first call arrives, so that the
// file it writes to may still be in the making (on another thread) until then. Runs added under
// a given identifier may wait too: they are then added, in order, right before the next call,
// so that a run's extraction need not wait for the file. A factory that throws leaves nothing
// made; the next call tries again.
#pragma once

#include <zelvor/format/grz/ForwardingResultWriter.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Zelvor
{
  class DeferredResultWriter : public ForwardingResultWriter
  {
  public:
    using Factory = std::function<std::unique_ptr<GlimraResultWriter>()>;

    // `runs_wait`: runs added under a given identifier wait for the next call.
    explicit DeferredResultWriter(Factory factory, bool runs_wait = false)
      : factory_(std::move(factory)), runs_wait_(runs_wait)
    {
    }

    using ForwardingResultWriter::addRun;
    // A run that waits is refused (identifier below 1, taken) at the next call.
    void addRun(std::int64_t run_id, const std::string& filename) override
    {
      runs_.emplace_back(run_id, filename);
      if (!runs_wait_) target();
    }

  private:
    GlimraResultWriter& target() override
    {
      if (!writer_) writer_ = factory_();
      while (!runs_.empty())
      {
        const auto [run_id, filename] = runs_.front();
        runs_.erase(runs_.begin());
        writer_->addRun(run_id, filename);
      }
      return *writer_;
    }

    Factory factory_;
    bool runs_wait_;
    std::unique_ptr<GlimraResultWriter> writer_;
    std::vector<std::pair<std::int64_t, std::string>> runs_; // added, not yet written
  };
} // namespace Zelvor

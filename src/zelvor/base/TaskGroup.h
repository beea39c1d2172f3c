// Tasks that run side by side on the process's CpuPool: work that must overlap rather than share
// out a loop (reads on connections of their own beside the caller's work, one task per output while
// the next is prepared). Loops over many items take parallelFor.
//
// A task starts when a worker of the pool is free; one no worker has taken when it is waited for
// runs on the waiting thread, so with a thread budget of 1 tasks run one after the other at their
// wait. A caller therefore never blocks on a task's progress except through wait().
//
// Tasks are numbered in the order they are queued. wait() waits for every task and rethrows the
// failure of the lowest-numbered failing one, the rule parallelFor keeps, so the same input fails
// with the same message however the threads were scheduled. Tasks hand their results through
// slots the caller owns and reads after waiting. Their own loops share the pool.
#pragma once

#include <zelvor/base/CpuPool.h>

#include <cstddef>
#include <functional>
#include <vector>

namespace Zelvor
{
  class TaskGroup
  {
  public:
    TaskGroup() = default;
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    // Waits for the tasks not waited for (running those no worker has taken). Their failures are
    // dropped: the caller did not wait, so it is leaving with a failure of its own.
    ~TaskGroup();

    // Queues `task` on the pool and returns its number (0, 1, ...).
    std::size_t run(std::function<void()> task);

    // Waits for task `index` and rethrows its failure.
    void wait(std::size_t index);

    // Waits for every task, then rethrows the failure of the lowest-numbered failing task.
    void wait();

    // Number of tasks queued.
    [[nodiscard]] std::size_t size() const { return tasks_.size(); }

  private:
    std::vector<CpuPool::JobHandle> tasks_;
  };
} // namespace Zelvor

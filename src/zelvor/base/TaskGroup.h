// Tasks that run side by side, each on a thread of its own started at once: work that must
// overlap rather than share out a loop (reads on connections of their own beside the caller's
// work, one task per output while the next is prepared). Loops over many items take parallelFor.
//
// Tasks are numbered in the order they are started. wait() joins every task and rethrows the
// failure of the lowest-numbered failing one, the rule parallelFor keeps, so the same input fails
// with the same message however the threads were scheduled. Tasks hand their results through
// slots the caller owns and reads after waiting. Threads read the ThreadBudget for their own
// parallel work.
#pragma once

#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <thread>

namespace Zelvor
{
  class TaskGroup
  {
  public:
    TaskGroup() = default;
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    // Joins the tasks still running. Their failures are dropped: the caller did not wait, so it is
    // leaving with a failure of its own.
    ~TaskGroup();

    // Starts `task` on a new thread and returns its number (0, 1, ...).
    std::size_t run(std::function<void()> task);

    // Waits for task `index` and rethrows its failure.
    void wait(std::size_t index);

    // Waits for every task, then rethrows the failure of the lowest-numbered failing task.
    void wait();

    // Number of tasks started.
    [[nodiscard]] std::size_t size() const { return tasks_.size(); }

  private:
    struct Task
    {
      std::thread thread;
      std::exception_ptr failure; // written by the task's thread, read after it is joined
    };
    std::deque<Task> tasks_; // a deque: the slots of running tasks never move
  };
} // namespace Zelvor

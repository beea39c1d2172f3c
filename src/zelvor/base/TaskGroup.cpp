/*
 * Keeps the pool handles of queued tasks in queue order. Each wait goes through CpuPool::wait,
 * which hands back a task's failure as an exception_ptr.
 */
#include <zelvor/base/TaskGroup.h>

#include <zelvor/base/Exception.h>

#include <string>

namespace Zelvor
{
  TaskGroup::~TaskGroup()
  {
    for (const auto& task : tasks_) CpuPool::wait(task);
  }

  std::size_t TaskGroup::run(std::function<void()> task)
  {
    // Reserving first means push_back cannot throw once the task is submitted, so no queued task
    // is left without a handle to wait for.
    tasks_.reserve(tasks_.size() + 1); // no failure after the task is queued
    tasks_.push_back(CpuPool::submit(std::move(task)));
    return tasks_.size() - 1;
  }

  void TaskGroup::wait(std::size_t index)
  {
    if (index >= tasks_.size())
    {
      throw Exception::OutOfRange(__FILE__, __LINE__, ZELVOR_PRETTY_FUNCTION,
                                  "Task " + std::to_string(index) + " was never started (" +
                                    std::to_string(tasks_.size()) + " were).");
    }
    if (const std::exception_ptr failure = CpuPool::wait(tasks_[index])) std::rethrow_exception(failure);
  }

  void TaskGroup::wait()
  {
    std::exception_ptr first;
    // Waiting goes on past a failure, so no task is still running when this call throws.
    for (const auto& task : tasks_)
    {
      const std::exception_ptr failure = CpuPool::wait(task);
      if (failure && !first) first = failure;
    }
    if (first) std::rethrow_exception(first);
  }
} // namespace Zelvor

#include <zelvor/base/TaskGroup.h>

#include <zelvor/base/Exception.h>

#include <string>

namespace Zelvor
{
  TaskGroup::~TaskGroup()
  {
    for (auto& task : tasks_)
    {
      if (task.thread.joinable()) task.thread.join();
    }
  }

  std::size_t TaskGroup::run(std::function<void()> task)
  {
    Task& slot = tasks_.emplace_back();
    try
    {
      slot.thread = std::thread([&slot, task = std::move(task)]() {
        try
        {
          task();
        }
        catch (...)
        {
          slot.failure = std::current_exception();
        }
      });
    }
    catch (...)
    {
      tasks_.pop_back(); // not started: no number given
      throw;
    }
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
    Task& task = tasks_[index];
    if (task.thread.joinable()) task.thread.join();
    if (task.failure) std::rethrow_exception(task.failure);
  }

  void TaskGroup::wait()
  {
    for (auto& task : tasks_)
    {
      if (task.thread.joinable()) task.thread.join();
    }
    for (const auto& task : tasks_)
    {
      if (task.failure) std::rethrow_exception(task.failure);
    }
  }
} // namespace Zelvor

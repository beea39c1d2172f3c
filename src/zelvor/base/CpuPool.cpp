#include <zelvor/base/CpuPool.h>

#include <zelvor/base/ThreadBudget.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace Zelvor
{
  struct CpuPool::Job
  {
    enum class State
    {
      Queued,
      Running,
      Done,
      Dropped
    };
    std::function<void()> work;
    State state = State::Queued;  // under the pool's mutex
    std::exception_ptr failure;   // written by the thread that ran it, read once Done
  };

  namespace
  {
    thread_local unsigned this_worker = 0;

    class Pool
    {
    public:
      unsigned capacity()
      {
        std::lock_guard<std::mutex> lock(mutex_);
        return capacityLocked_();
      }

      void setCapacity(unsigned capacity)
      {
        std::vector<std::thread> leaving;
        {
          std::lock_guard<std::mutex> lock(mutex_);
          capacity_ = std::max(1u, capacity);
          ++generation_;
          leaving.swap(workers_);
        }
        queued_.notify_all();
        for (auto& worker : leaving) worker.join();
        std::lock_guard<std::mutex> lock(mutex_);
        if (!queue_.empty()) startWorkersLocked_(); // what the leaving workers did not take
      }

      CpuPool::JobHandle submit(std::function<void()> work, CpuPool::Queue where)
      {
        auto job = std::make_shared<CpuPool::Job>();
        job->work = std::move(work);
        {
          std::lock_guard<std::mutex> lock(mutex_);
          startWorkersLocked_();
          trimLocked_();
          if (where == CpuPool::Queue::Front) queue_.push_front(job);
          else queue_.push_back(job);
        }
        queued_.notify_one();
        return job;
      }

      bool takeBack(const CpuPool::JobHandle& job)
      {
        std::function<void()> dropped; // what the job holds goes here, outside the lock
        {
          std::lock_guard<std::mutex> lock(mutex_);
          if (job->state != CpuPool::Job::State::Queued) return false;
          job->state = CpuPool::Job::State::Dropped; // a worker that meets it in the queue skips it
          dropped.swap(job->work);
        }
        return true;
      }

      std::exception_ptr wait(const CpuPool::JobHandle& job)
      {
        std::unique_lock<std::mutex> lock(mutex_);
        if (job->state == CpuPool::Job::State::Queued)
        {
          job->state = CpuPool::Job::State::Running;
          lock.unlock();
          run_(*job);
          lock.lock();
        }
        finished_.wait(lock, [&] {
          return job->state == CpuPool::Job::State::Done || job->state == CpuPool::Job::State::Dropped;
        });
        return job->failure;
      }

    private:
      // Drops the entries at either end that waits took back or ran (with no worker nobody else
      // would), so the queue does not grow with them.
      void trimLocked_()
      {
        const auto stale = [](const CpuPool::JobHandle& job) { return job->state != CpuPool::Job::State::Queued; };
        while (!queue_.empty() && stale(queue_.front())) queue_.pop_front();
        while (!queue_.empty() && stale(queue_.back())) queue_.pop_back();
      }

      unsigned capacityLocked_() const { return capacity_ == 0 ? ThreadBudget::threads() : capacity_; }

      void startWorkersLocked_()
      {
        if (!workers_.empty()) return;
        const unsigned wanted = capacityLocked_() - 1;
        try
        {
          for (unsigned index = 1; index <= wanted; ++index)
            workers_.emplace_back([this, index, generation = generation_] { work_(index, generation); });
        }
        catch (const std::system_error&)
        {
          // fewer workers than asked for: waits run what they do not take
        }
      }

      void run_(CpuPool::Job& job)
      {
        try
        {
          job.work();
        }
        catch (...)
        {
          job.failure = std::current_exception();
        }
        job.work = nullptr; // what it holds goes before anyone is told it is done
        {
          std::lock_guard<std::mutex> lock(mutex_);
          job.state = CpuPool::Job::State::Done;
        }
        finished_.notify_all();
      }

      void work_(unsigned index, unsigned generation)
      {
        this_worker = index;
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;)
        {
          queued_.wait(lock, [&] { return !queue_.empty() || generation != generation_; });
          if (generation != generation_) return;
          CpuPool::JobHandle job = std::move(queue_.front());
          queue_.pop_front();
          if (job->state != CpuPool::Job::State::Queued) continue; // taken back or run by its waiter
          job->state = CpuPool::Job::State::Running;
          lock.unlock();
          run_(*job);
          job.reset();
          lock.lock();
        }
      }

      std::mutex mutex_;
      std::condition_variable queued_, finished_;
      std::deque<CpuPool::JobHandle> queue_;
      std::vector<std::thread> workers_;
      unsigned capacity_ = 0; // 0: the ThreadBudget as it is when the workers start
      unsigned generation_ = 0;
    };

    Pool& pool()
    {
      static Pool* const instance = new Pool(); // never destroyed: idle workers end with the process
      return *instance;
    }
  } // namespace

  unsigned CpuPool::capacity() { return pool().capacity(); }

  void CpuPool::setCapacity(unsigned capacity) { pool().setCapacity(capacity); }

  CpuPool::JobHandle CpuPool::submit(std::function<void()> work, Queue where)
  {
    return pool().submit(std::move(work), where);
  }

  bool CpuPool::takeBack(const JobHandle& job) { return pool().takeBack(job); }

  std::exception_ptr CpuPool::wait(const JobHandle& job) { return pool().wait(job); }

  unsigned CpuPool::workerIndex() { return this_worker; }

  void CpuPool::runTeam(unsigned team, const std::function<void(unsigned)>& work)
  {
    const unsigned helpers = std::min(team, capacity()) - 1;
    std::vector<JobHandle> jobs;
    jobs.reserve(helpers);
    std::exception_ptr first;
    try
    {
      for (unsigned slot = 1; slot <= helpers; ++slot)
        jobs.push_back(submit([&work, slot] { work(slot); }, Queue::Front));
      work(0);
    }
    catch (...)
    {
      first = std::current_exception();
    }
    // Every job refers to `work`: none may outlive this call.
    for (const auto& job : jobs)
    {
      if (takeBack(job)) continue;
      std::exception_ptr failure = wait(job);
      if (failure && !first) first = failure;
    }
    if (first) std::rethrow_exception(first);
  }
} // namespace Zelvor

// The process's one pool of worker threads for CPU work: parallelFor's loops and TaskGroup's tasks
// run on it, nested ones included. Its capacity is the ThreadBudget: capacity - 1 workers, started
// when the first job is queued, plus the thread that queues and then waits, so at most `capacity`
// threads run pool work at once whatever the nesting.
//
// A wait never blocks on a job that no worker has taken: it takes the job back and runs it on the
// waiting thread (or drops it, for loop runners), so nested work cannot deadlock, also with no
// worker at all. It takes on no other queued job: a wait cannot get stuck behind unrelated work.
#pragma once

#include <exception>
#include <functional>
#include <memory>

namespace Zelvor
{
  class CpuPool
  {
  public:
    struct Job;
    using JobHandle = std::shared_ptr<Job>;

    enum class Queue
    {
      Front, // loop runners: work already under way finishes before new tasks start
      Back   // tasks, taken in the order they were queued
    };

    // Threads that may run pool work at once, the waiting thread included (at least 1).
    static unsigned capacity();

    // Sets the capacity; workers of the previous one leave once idle. Called by ThreadBudget::set
    // (at start-up), never from a pool job.
    static void setCapacity(unsigned capacity);

    // Queues `work` for a worker; with no worker it runs when waited for.
    static JobHandle submit(std::function<void()> work, Queue where = Queue::Back);

    // Drops `job` if no worker has taken it yet (true); otherwise false, and it runs or ran.
    static bool takeBack(const JobHandle& job);

    // Returns once `job` has run: on this thread if no worker had taken it. Returns its failure.
    static std::exception_ptr wait(const JobHandle& job);

    // 1..capacity-1 on the pool's workers; 0 on every other thread.
    static unsigned workerIndex();

    // Runs work(slot) for slot 0 on this thread and slots 1..team-1 on the pool's workers (as many
    // as are free; those not started when slot 0 returns are dropped). Returns once every started
    // slot has returned; rethrows the failure of the lowest failing slot.
    static void runTeam(unsigned team, const std::function<void(unsigned)>& work);
  };
} // namespace Zelvor

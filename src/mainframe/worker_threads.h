#pragma once

// Short-lived workers that a window starts one after another and that may overlap, such as
// the user-info refresh each account-changing command starts: a new one does not wait for
// the last. Every worker is joined, never detached, so none outlives its owner (they read
// process-wide state that goes at exit); finished ones are joined when the next starts, so
// the list stays as short as the number still running.

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace lumat::mainframe {

class WorkerThreads {
  public:
    WorkerThreads() = default;
    // Joins every worker: the owner calls its workers off before it goes.
    ~WorkerThreads();
    WorkerThreads(const WorkerThreads&) = delete;
    WorkerThreads& operator=(const WorkerThreads&) = delete;

    // Runs work on a new thread; an exception it lets out is traced and dropped.
    void Start(std::function<void()> work);
    // Waits for every worker.
    void JoinAll();
    // Workers started and not yet joined (finished ones included until the next Start).
    size_t Count() const { return m_workers.size(); }

  private:
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    void JoinFinished();

    std::vector<Worker> m_workers;
};

}  // namespace lumat::mainframe

/*
 * Runs each piece of work on its own thread and keeps every thread in a list until it is joined. A
 * shared atomic flag, which the thread sets as its very last step, lets Start join and drop the
 * finished threads without blocking. JoinAll and the destructor block until all the remaining
 * threads end.
 */
#include "mainframe/worker_threads.h"

#include <algorithm>

#include "app/diag_log.h"

namespace lumat::mainframe {

WorkerThreads::~WorkerThreads() {
    JoinAll();
}

void WorkerThreads::Start(std::function<void()> work) {
    JoinFinished();
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([work = std::move(work), done] {
        try {
            work();
        } catch (...) {
            LUMAT_TRACE_CAUGHT();
        }
        // Set after the catch, so work that throws still marks its worker as finished and gets
        // joined by a later Start.
        done->store(true, std::memory_order_release);
    });
    m_workers.push_back(Worker{std::move(thread), std::move(done)});
}

void WorkerThreads::JoinAll() {
    for (Worker& worker : m_workers)
        if (worker.thread.joinable())
            worker.thread.join();
    m_workers.clear();
}

void WorkerThreads::JoinFinished() {
    auto finished = std::remove_if(m_workers.begin(), m_workers.end(), [](Worker& worker) {
        if (!worker.done->load(std::memory_order_acquire))
            return false;
        // The flag is the thread's last step: the join returns at once.
        worker.thread.join();
        return true;
    });
    m_workers.erase(finished, m_workers.end());
}

}  // namespace lumat::mainframe

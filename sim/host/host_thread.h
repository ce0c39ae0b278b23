// A thread of the simulated host that runs one task at a time for callers that wait for its
// result: event delivery and proximity readings run on such threads, as on the device.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace sim {

class HostThread {
  public:
    // name: the thread's name in the trace.
    explicit HostThread(std::string name);
    // Runs what is queued, then joins; returns once the thread is gone from the process's task
    // list, so that a count of the process's threads taken next does not see it.
    ~HostThread();
    HostThread(const HostThread&) = delete;
    HostThread& operator=(const HostThread&) = delete;

    // Runs task on this thread and returns its result once it has returned. Called on this
    // thread itself (a callback delivering again), it runs the task at once instead of waiting
    // for itself.
    int Run(const std::function<int()>& task);

  private:
    struct Job {
        const std::function<int()>* task;
        int result = 0;
        bool done = false;
    };
    void Loop();

    std::string name_;
    std::mutex mu_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::deque<Job*> queue_;
    bool stopping_ = false;
    int tid_ = 0;  // the thread's kernel id, set by the thread before anything else
    std::thread thread_;
};

}  // namespace sim

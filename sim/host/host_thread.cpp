#include "host_thread.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <string>

#include "sim/trace.h"

namespace sim {
namespace {

// How often the destructor yields for the kernel to list a joined thread no more: a bound (of
// about a second), so that the listing never holds a run up.
constexpr int kMostYields = 200000;

}  // namespace

HostThread::HostThread(std::string name) : name_(std::move(name)) {
    thread_ = std::thread([this] { Loop(); });
}

HostThread::~HostThread() {
    {
        std::lock_guard<std::mutex> lock(mu_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
    // The join returns once the thread has left its code; the kernel lists it in the process's
    // tasks a little longer. Tests count those tasks, so the thread is waited out of the list
    // (a bounded wait: the listing is only a count, never a reason to hang). The processor is
    // yielded to the kernel directly: the simulated world stands in front of sched_yield and the
    // sleeps, and would let its clock move on by however long the kernel took, so that two runs
    // would differ in their times.
    const std::string task = "/proc/self/task/" + std::to_string(tid_);
    for (int tries = 0; tid_ > 0 && tries < kMostYields; tries++) {
        if (access(task.c_str(), F_OK) != 0) break;
        syscall(SYS_sched_yield);
    }
}

int HostThread::Run(const std::function<int()>& task) {
    if (std::this_thread::get_id() == thread_.get_id()) return task();
    Job job{&task};
    std::unique_lock<std::mutex> lock(mu_);
    queue_.push_back(&job);
    wake_.notify_one();
    done_.wait(lock, [&job] { return job.done; });
    return job.result;
}

void HostThread::Loop() {
    tid_ = static_cast<int>(syscall(SYS_gettid));  // read by the destructor after the join
    trace::SetThreadName(name_);
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;  // stopping, and nothing left to run
        Job* job = queue_.front();
        queue_.pop_front();
        lock.unlock();
        int result = (*job->task)();
        lock.lock();
        job->result = result;
        job->done = true;
        done_.notify_all();
    }
}

}  // namespace sim

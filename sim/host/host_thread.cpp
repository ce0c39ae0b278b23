#include "host_thread.h"

#include "sim/trace.h"

namespace sim {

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

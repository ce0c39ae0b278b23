// The simulated world on its own: simulated time, one thread at a time, seeded orders, hangs,
// threads stuck outside, and Android's C library rules. Every test starts the world itself,
// before it makes a thread; each runs in its own process.
#include <fcntl.h>
#include <pthread.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "sim/world.h"

namespace {

using sim::world::Clock;
using sim::world::Options;

void StartSimulated(bool seeded = false, uint64_t seed = 0) {
    Options options;
    options.clock = Clock::kSimulated;
    options.seeded = seeded;
    options.seed = seed;
    ASSERT_TRUE(sim::world::Start(options));
    ASSERT_TRUE(sim::world::Simulated());
}

int64_t MonotonicMs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

class WorldTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Death tests fork; the child starts a world of its own, so the statement runs there on
        // the simulated clock (a re-executed program could not run under an emulator).
        if (!sim::world::CanSimulate()) GTEST_SKIP() << "this build runs on the real clock only";
    }
};

TEST_F(WorldTest, SleepsCostSimulatedTimeOnly) {
    StartSimulated();
    const int64_t start = MonotonicMs();
    std::thread pass([] {
        for (int i = 0; i < 5; ++i) usleep(200000);
    });
    pass.join();
    EXPECT_EQ(MonotonicMs() - start, 1000);
    // A day of sleeping, as a monitor's long wait would be, is no time at all.
    std::this_thread::sleep_for(std::chrono::hours(1));
    EXPECT_EQ(MonotonicMs() - start, 1000 + 3600 * 1000);
}

TEST_F(WorldTest, StartsAtAFixedDateAndNumbersItsThreads) {
    StartSimulated();
    EXPECT_EQ(time(nullptr), 1782900000);
    const int pid = sim::world::ProcessId();
    EXPECT_EQ(sim::world::ThreadId(), pid);
    int second = 0;
    std::thread t([&] { second = sim::world::ThreadId(); });
    t.join();
    EXPECT_EQ(second, pid + 1);
    EXPECT_EQ(spk_world_thread_id(), pid);
}

TEST_F(WorldTest, TimedWaitEndsAtItsDeadlineAndASignalEndsItEarly) {
    StartSimulated();
    std::mutex mu;
    std::condition_variable cv;
    bool flag = false;
    const int64_t start = MonotonicMs();
    {
        std::unique_lock<std::mutex> lock(mu);
        EXPECT_FALSE(cv.wait_for(lock, std::chrono::milliseconds(250), [&] { return flag; }));
    }
    EXPECT_EQ(MonotonicMs() - start, 250);

    std::thread setter([&] {
        usleep(40000);
        std::lock_guard<std::mutex> lock(mu);
        flag = true;
        cv.notify_one();
    });
    {
        std::unique_lock<std::mutex> lock(mu);
        EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return flag; }));
    }
    setter.join();
    EXPECT_EQ(MonotonicMs() - start, 290);
}

TEST_F(WorldTest, PthreadTimedWaitOnAMonotonicCondition) {
    StartSimulated();
    pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_t cond;
    pthread_cond_init(&cond, &attr);
    struct timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    const int64_t start = MonotonicMs();
    deadline.tv_sec += 108000;
    pthread_mutex_lock(&mu);
    EXPECT_EQ(pthread_cond_timedwait(&cond, &mu, &deadline), ETIMEDOUT);
    pthread_mutex_unlock(&mu);
    EXPECT_EQ(MonotonicMs() - start, 108000ll * 1000);
    pthread_cond_destroy(&cond);
}

// Two workers append to one list under a mutex, giving way at every step.
std::vector<int> Interleaving() {
    std::vector<int> order;
    std::mutex mu;
    auto work = [&](int id) {
        for (int i = 0; i < 6; ++i) {
            std::lock_guard<std::mutex> lock(mu);
            order.push_back(id);
        }
    };
    std::thread a(work, 1);
    std::thread b(work, 2);
    a.join();
    b.join();
    return order;
}

TEST_F(WorldTest, WithoutASeedAThreadRunsUntilItBlocks) {
    StartSimulated();
    // Neither worker ever blocks: the first runs to its end before the second starts.
    EXPECT_EQ(Interleaving(), (std::vector<int>{1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2}));
}

// The order a seed gives, from a child process of its own (the world starts once per process).
std::string OrderInChild(uint64_t seed) {
    int fds[2];
    if (pipe(fds) != 0) return "pipe failed";
    pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        Options options;
        options.clock = Clock::kSimulated;
        options.seeded = true;
        options.seed = seed;
        // The child of fork has left the parent's world; it starts its own.
        sim::world::Start(options);
        std::string text;
        for (int id : Interleaving()) text += static_cast<char>('0' + id);
        (void)!write(fds[1], text.data(), text.size());
        _exit(0);
    }
    close(fds[1]);
    std::string text;
    char buf[64];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof(buf))) > 0) text.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return text;
}

TEST_F(WorldTest, ASeedChoosesTheOrderAndTheSameSeedGivesTheSameOrder) {
    std::vector<std::string> orders;
    for (uint64_t seed = 1; seed <= 8; ++seed) {
        const std::string order = OrderInChild(seed);
        ASSERT_EQ(order.size(), 12u) << order;
        EXPECT_EQ(OrderInChild(seed), order) << "seed " << seed;
        orders.push_back(order);
    }
    // Different seeds put different threads first.
    bool some_differ = false;
    for (const std::string& o : orders) some_differ = some_differ || o != orders[0];
    EXPECT_TRUE(some_differ);
}

void JoinAWaiterNobodySignals() {
    StartSimulated();
    static pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;
    static pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
    std::thread waiter([] {
        pthread_mutex_lock(&mu);
        pthread_cond_wait(&cond, &mu);
        pthread_mutex_unlock(&mu);
    });
    waiter.join();
}

// A waiter that goes back to its 30-hour wait for ever, as a monitor that missed its exit would.
void JoinAWaiterThatWaitsForEver() {
    StartSimulated();
    static pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;
    static pthread_cond_t cond;
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&cond, &attr);
    std::thread waiter([] {
        pthread_mutex_lock(&mu);
        for (;;) {
            struct timespec deadline;
            clock_gettime(CLOCK_MONOTONIC, &deadline);
            deadline.tv_sec += 108000;
            pthread_cond_timedwait(&cond, &mu, &deadline);
        }
    });
    waiter.join();
}

TEST_F(WorldTest, AJoinThatCanNeverEndIsAHangThatNamesTheThreads) {
    EXPECT_EXIT(JoinAWaiterNobodySignals(), ::testing::ExitedWithCode(sim::world::kHangExitCode),
                "hang at .*every thread waits.*\n.*thread 1 'main' joins a thread \\(thread 2\\)"
                ".*\n.*thread 2 .* waits on a condition in pthread_cond_wait");
}

TEST_F(WorldTest, AWaitBeyondTheHangLimitIsAHang) {
    EXPECT_EXIT(JoinAWaiterThatWaitsForEver(), ::testing::ExitedWithCode(sim::world::kHangExitCode),
                "further than the hang limit");
}

TEST_F(WorldTest, AThreadBlockedOutsideIsNamedAndTheWorldGoesOn) {
    StartSimulated();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::atomic<int> got{0};
    std::thread reader([&] {
        char c = 0;
        if (read(fds[0], &c, 1) == 1) got = c;
    });
    // The reader blocks in read() while it has the run; the world must go on to this write.
    usleep(1000);
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    reader.join();
    EXPECT_EQ(got.load(), 'x');
    close(fds[0]);
    close(fds[1]);
}

TEST_F(WorldTest, AJoinOfAThreadBlockedOutsideWaitsForItInsteadOfCallingItAHang) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The writer is made before the world starts, so it is no thread of the world: nothing in
    // the world can end the reader's wait. It writes only once the world has left the reader
    // behind and has nothing else to run (what the world says of its threads), and gives up
    // after a bound that only a broken world reaches.
    std::atomic<bool> saw_idle{false};
    std::thread writer([&] {
        for (int polls = 0; polls < 24000 && !saw_idle; ++polls) {
            const std::string threads = sim::world::Describe();
            saw_idle = threads.find("blocks outside the world") != std::string::npos &&
                       threads.find(" runs") == std::string::npos;
            if (!saw_idle) usleep(5000);  // a real pause: this thread is outside the world
        }
        (void)!write(fds[1], "x", 1);
    });
    StartSimulated();
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    // A thread in a long timed wait: the only deadline the world has is far beyond its hang
    // limit while the main thread joins the reader.
    std::thread waiter([&] {
        std::unique_lock<std::mutex> lock(mu);
        cv.wait_for(lock, std::chrono::hours(30), [&] { return done; });
    });
    char got = 0;
    std::thread reader([&] { (void)!read(fds[0], &got, 1); });
    reader.join();
    EXPECT_TRUE(saw_idle.load());
    EXPECT_EQ(got, 'x');
    {
        std::lock_guard<std::mutex> lock(mu);
        done = true;
    }
    cv.notify_one();
    waiter.join();
    writer.join();
    close(fds[0]);
    close(fds[1]);
}

struct RuleCase {
    const char* name;
    void (*body)();
    const char* message;
};

void LockAfterDestroy() {
    static pthread_mutex_t mu;
    pthread_mutex_init(&mu, nullptr);
    pthread_mutex_lock(&mu);
    pthread_mutex_unlock(&mu);
    pthread_mutex_destroy(&mu);
    pthread_mutex_lock(&mu);
}

void UnlockByAnotherThread() {
    static pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;
    pthread_mutex_lock(&mu);
    std::thread other([] { pthread_mutex_unlock(&mu); });
    other.join();
}

void DestroyLocked() {
    static pthread_mutex_t mu;
    pthread_mutex_init(&mu, nullptr);
    pthread_mutex_lock(&mu);
    pthread_mutex_destroy(&mu);
}

void SignalAfterDestroy() {
    static pthread_cond_t cond;
    pthread_cond_init(&cond, nullptr);
    pthread_cond_destroy(&cond);
    pthread_cond_signal(&cond);
}

void JoinTwice() {
    pthread_t t;
    pthread_create(
            &t, nullptr, [](void*) -> void* { return nullptr; }, nullptr);
    pthread_join(t, nullptr);
    pthread_join(t, nullptr);
}

class AndroidRules : public WorldTest, public ::testing::WithParamInterface<RuleCase> {};

void StartAndRun(void (*body)()) {
    StartSimulated();
    body();
}

TEST_P(AndroidRules, AbortWithBionicsMessage) {
    EXPECT_DEATH(StartAndRun(GetParam().body), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
        Cases, AndroidRules,
        ::testing::Values(
                RuleCase{"LockAfterDestroy", LockAfterDestroy,
                         "FORTIFY: pthread_mutex_lock called on a destroyed mutex"},
                RuleCase{"UnlockByAnotherThread", UnlockByAnotherThread,
                         "FORTIFY: pthread_mutex_unlock called from a thread that does not own"},
                RuleCase{"DestroyLocked", DestroyLocked,
                         "FORTIFY: pthread_mutex_destroy called on a locked mutex"},
                RuleCase{"SignalAfterDestroy", SignalAfterDestroy,
                         "FORTIFY: pthread_cond_signal called on a destroyed condition"},
                RuleCase{"JoinTwice", JoinTwice, "invalid pthread_t .* passed to pthread_join"}),
        [](const ::testing::TestParamInfo<RuleCase>& info) { return info.param.name; });

TEST_F(WorldTest, AMutexMadeAgainAtTheSamePlaceIsNotTakenForTheDestroyedOne) {
    StartSimulated();
    pthread_mutex_t mu;
    pthread_mutex_init(&mu, nullptr);
    pthread_mutex_destroy(&mu);
    memset(&mu, 0, sizeof(mu));  // a record cleared for reuse, as init clears its state
    pthread_mutex_init(&mu, nullptr);
    EXPECT_EQ(pthread_mutex_lock(&mu), 0);
    EXPECT_EQ(pthread_mutex_unlock(&mu), 0);
}

}  // namespace

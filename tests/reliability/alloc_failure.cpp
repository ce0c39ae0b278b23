// Allocation failure: the executable's own calls to malloc, calloc, strdup and the non-throwing
// operator new (the module's allocations: its objects are linked in) are wrapped at link time, and
// each of them, in turn, is made to fail in a full lifecycle. The module must keep running, log
// the failure where it logs one, and release everything (ASan's leak check at exit in that build).
// The throwing operator new is left alone: the module is built without exceptions, so its standard
// containers abort on exhaustion by design, as everywhere in the HAL's process.
//
// Built with its own link options (tests/reliability/CMakeLists.txt), not by the suite's glob.
#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <new>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "extensions/cirrus_battery_control.h"
#include "extensions/cs35l41_power_monitor.h"
#include "monitor/metrics.h"
#include "reliability/reliability_rig.h"

namespace {

enum class Kind { Malloc = 0, Calloc = 1, Strdup = 2, NothrowNew = 3, Count = 4 };
const char* const kKindNames[] = {"malloc", "calloc", "strdup", "nothrow_new"};

struct Arming {
    std::atomic<bool> counting{false};
    std::atomic<int> calls[static_cast<int>(Kind::Count)] = {};
    std::atomic<int> fail_kind{-1};
    std::atomic<int> fail_call{0};  // 1-based call number of fail_kind that fails
    std::atomic<int> failed{0};
    std::atomic<size_t> failed_size{0};
};

Arming& arming() {
    static Arming a;
    return a;
}

// True when this call is the one to fail.
bool Count(Kind kind, size_t size) {
    Arming& a = arming();
    if (!a.counting.load(std::memory_order_acquire)) return false;
    int call = ++a.calls[static_cast<int>(kind)];
    if (a.fail_kind.load() != static_cast<int>(kind) || call != a.fail_call.load()) return false;
    a.failed_size = size;
    ++a.failed;
    return true;
}

}  // namespace

// operator new's mangled names spell size_t's type: unsigned long ("m") where it has 64 bits,
// unsigned int ("j") on 32-bit ARM. CMakeLists.txt wraps the same names (SPK_SIZE_MANGLE).
#if SIZE_MAX > UINT32_MAX
#define SPK_NEW_SIZE "m"
#else
#define SPK_NEW_SIZE "j"
#endif

extern "C" {
void* __real_malloc(size_t size);
void* __real_calloc(size_t n, size_t size);
char* __real_strdup(const char* s);
void* real_new_nothrow(size_t size, const std::nothrow_t&) noexcept
        __asm__("__real__Znw" SPK_NEW_SIZE "RKSt9nothrow_t");
void* real_new_array_nothrow(size_t size, const std::nothrow_t&) noexcept
        __asm__("__real__Zna" SPK_NEW_SIZE "RKSt9nothrow_t");
void* wrap_new_nothrow(size_t size, const std::nothrow_t& tag) noexcept
        __asm__("__wrap__Znw" SPK_NEW_SIZE "RKSt9nothrow_t");
void* wrap_new_array_nothrow(size_t size, const std::nothrow_t& tag) noexcept
        __asm__("__wrap__Zna" SPK_NEW_SIZE "RKSt9nothrow_t");

void* __wrap_malloc(size_t size) {
    if (Count(Kind::Malloc, size)) return nullptr;
    return __real_malloc(size);
}
void* __wrap_calloc(size_t n, size_t size) {
    if (Count(Kind::Calloc, n * size)) return nullptr;
    return __real_calloc(n, size);
}
char* __wrap_strdup(const char* s) {
    if (Count(Kind::Strdup, s ? strlen(s) + 1 : 0)) return nullptr;
    return __real_strdup(s);
}
void* wrap_new_nothrow(size_t size, const std::nothrow_t& tag) noexcept {
    if (Count(Kind::NothrowNew, size)) return nullptr;
    return real_new_nothrow(size, tag);
}
void* wrap_new_array_nothrow(size_t size, const std::nothrow_t& tag) noexcept {
    if (Count(Kind::NothrowNew, size)) return nullptr;
    return real_new_array_nothrow(size, tag);
}
}  // extern "C"

namespace {

constexpr const char* kArgs = "SpeakerNum=2,Rotation,AcousticShockProtection";

// Allocations of each kind that one lifecycle makes: the 25 control arrays and the 3 loaded
// again after the cold bring-up's lookup retry; the services' 6 objects and one notifier record
// per published value (2 amplifiers x 8); the copy of init's arguments. CensusOfOneLifecycle
// checks them, so that the cases below follow the module's allocations.
constexpr int kCallocs = 28;
constexpr int kNothrowNews = 22;
constexpr int kStrdups = 1;

struct Case {
    Kind kind;
    int call;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << kKindNames[static_cast<int>(c.kind)] << " #" << c.call;
}

std::vector<Case> AllCases() {
    std::vector<Case> cases;
    for (int i = 1; i <= kCallocs; i++) cases.push_back({Kind::Calloc, i});
    for (int i = 1; i <= kNothrowNews; i++) cases.push_back({Kind::NothrowNew, i});
    for (int i = 1; i <= kStrdups; i++) cases.push_back({Kind::Strdup, i});
    return cases;
}

// The non-throwing allocations in the order a lifecycle makes them: init's services (the acoustic
// shock controller with its device, metric wrapper and recorder; the battery control; the power
// monitor), then the monitor's notifier records. Each with its size and the line the module logs
// when it cannot be had (empty: the service carries on without it, silently).
struct NewSite {
    size_t size;
    const char* line;
};

NewSite SiteOfNew(int call) {
    using orvane::kiv::audio::cs35l41::CirrusBatteryControl;
    using orvane::kiv::audio::cs35l41::Cs35l41PowerMonitor;
    if (call == 5) {
        return {sizeof(CirrusBatteryControl),
                "BatteryControlInitialize: unable to initialize battery control"};
    }
    if (call == 6) {
        return {sizeof(Cs35l41PowerMonitor),
                "PowerMonitorInitialize: unable to initialize cs35l41 power monitor"};
    }
    if (call > 6) {
        return {sizeof(HealthMetricRecord),
                "cs35l41_update_to_amcs: Failed to allocate memory on notifier callback"};
    }
    return {0, ""};
}

class AllocFailure : public reliability::LifecycleRig {
  protected:
    void Arm(int kind, int call) {
        Arming& a = arming();
        for (auto& c : a.calls) c = 0;
        a.fail_kind = kind;
        a.fail_call = call;
        a.failed = 0;
        a.counting.store(true, std::memory_order_release);
    }
    void Disarm() { arming().counting.store(false, std::memory_order_release); }

    // A cold bring-up (firmware loads, calibration check, lookup retry), a good calibration file.
    reliability::LifecycleResult Lifecycle() {
        sim::CardLayout layout;
        layout.amps = 2;
        MakeRig(layout);
        PlaceCalFile(reliability::GoodCalRecords());
        threads_ = reliability::ThreadCount();
        since_ = Mark();
        return RunLifecycle(kArgs, 10000);
    }

    int threads_ = 0;
    size_t since_ = 0;
};

// The module's allocations of one lifecycle: the control arrays (one per table index, again
// after the lookup retry of a cold bring-up), the copy of init's arguments, the services'
// objects, one notifier record per published metric.
TEST_F(AllocFailure, CensusOfOneLifecycle) {
    Arm(-1, 0);
    reliability::LifecycleResult result = Lifecycle();
    Disarm();
    ASSERT_EQ(result.init, 0);
    ASSERT_TRUE(result.passed);
    Arming& a = arming();
    for (int k = 0; k < static_cast<int>(Kind::Count); k++) {
        printf("%s: %d\n", kKindNames[k], a.calls[k].load());
    }
    EXPECT_EQ(a.calls[static_cast<int>(Kind::Malloc)], 0);
    EXPECT_EQ(a.calls[static_cast<int>(Kind::Strdup)], kStrdups);
    EXPECT_EQ(a.calls[static_cast<int>(Kind::Calloc)], kCallocs);
    EXPECT_EQ(a.calls[static_cast<int>(Kind::NothrowNew)], kNothrowNews);
}

class EachAllocation : public AllocFailure, public ::testing::WithParamInterface<Case> {};

TEST_P(EachAllocation, FailsAndTheModuleKeepsRunning) {
    const Case& c = GetParam();
    Arm(static_cast<int>(c.kind), c.call);
    reliability::LifecycleResult result = Lifecycle();
    Disarm();
    ASSERT_EQ(arming().failed, 1) << "the allocation was not made";

    EXPECT_EQ(result.init, 0);
    EXPECT_TRUE(result.ready);
    EXPECT_GT(result.dump_bytes, 0);
    EXPECT_EQ(result.deinit, 0);
    ExpectAllReleased(since_, threads_);
    std::vector<std::string> lines;
    if (c.kind == Kind::Calloc) lines.push_back("cs35l41_load_controls: Failed to alloc memory");
    if (c.kind == Kind::NothrowNew) {
        const NewSite site = SiteOfNew(c.call);
        if (site.size != 0) {
            EXPECT_EQ(arming().failed_size, site.size);
        }
        if (*site.line != '\0') lines.push_back(site.line);
    }
    for (const std::string& line : lines) {
        EXPECT_TRUE(LoggedProblem(line)) << line;
    }

    // The next lifecycle in the same process is whole again.
    const size_t since = Mark();
    ASSERT_EQ(Init(kArgs), 0);
    ASSERT_TRUE(WaitReady());
    const size_t mark = Mark();
    EXPECT_EQ(host().DeliverCommon(COMMON_EVENT_BACKEND_START, 0), 0);
    EXPECT_TRUE(WaitPass(mark));
    EXPECT_NE(host().battery_control(), nullptr);
    EXPECT_NE(host().power_wrapper(), nullptr);
    EXPECT_EQ(Deinit(), 0);
    ExpectAllReleased(since, threads_);
}

INSTANTIATE_TEST_SUITE_P(Allocations, EachAllocation, ::testing::ValuesIn(AllCases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(kKindNames[static_cast<int>(info.param.kind)]) +
                                    "_" + std::to_string(info.param.call);
                         });

}  // namespace

#pragma once

#include "tests/support/SampleResult.h"
#include "viewmodels/MainViewModel.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantorel::testing {

// The outside of a scan, faked: the listing, the cache, the measurer, the worker plan and the clock.
class FakeScan {
public:
    FakeScan() = default;
    FakeScan(const FakeScan&) = delete;
    FakeScan& operator=(const FakeScan&) = delete;
    // A cancelled scan abandons its listing, which may still be running on the thread pool and reads this object:
    // end it and wait until it has returned before the members go.
    ~FakeScan() {
        m_closing = true;
        std::unique_lock lock(m_lock);
        m_changed.wait(lock, [this] { return m_listing == 0; });
    }

    // What the listing returns (or throws).
    std::vector<std::string> Files;
    std::function<void()> ListingThrows;
    bool ListingBlocksUntilCancelled = false;
    // Results by path; a path not named here is a light frame of M31.
    std::map<std::string, FrameResult> Results;
    // Paths the fake cache knows.
    std::set<std::string> Cached;
    // Paths whose measuring waits at the gate.
    std::set<std::string> Blocked;
    int Workers = 3;
    std::atomic<std::int64_t> NowMs{1'000'000};

    std::atomic<int> Measured{0};
    std::atomic<int> Listed{0};

    // What happened, in order ("put:<path>", ...).
    std::vector<std::string> Events() {
        std::lock_guard lock(m_lock);
        return m_events;
    }
    void Record(const std::string& event) {
        std::lock_guard lock(m_lock);
        m_events.push_back(event);
    }

    void OpenGate() {
        std::lock_guard lock(m_lock);
        m_open = true;
        m_changed.notify_all();
    }
    // Frames waiting at the gate.
    int BlockedCount() {
        std::lock_guard lock(m_lock);
        return m_waiting;
    }

    static FrameResult Light(const std::string& path, const std::string& target = "M31") {
        return testing::SampleLight(path, target);
    }
    static FrameResult Dark(const std::string& path) {
        FrameResult result;
        result.Path = path;
        result.ImageType = "DARK";
        result.ExpTime = "300";
        return result;
    }

    ScanServices Services() {
        ScanServices services;
        services.List = [this](const std::vector<std::string>&, bool, std::stop_token cancel) {
            const ListingInFlight inFlight(*this);
            ++Listed;
            if (ListingThrows)
                ListingThrows();
            while (ListingBlocksUntilCancelled && !cancel.stop_requested() && !m_closing)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return Files;
        };
        services.Step = [this](const std::shared_ptr<ScanCache>&) {
            FrameStep step;
            step.TryGet = [this](const std::string& path, bool) -> std::optional<FrameResult> {
                if (Cached.count(path))
                    return Make(path);
                return std::nullopt;
            };
            step.Measure = [this](const std::string& path, bool) {
                if (Blocked.count(path)) {
                    std::unique_lock lock(m_lock);
                    ++m_waiting;
                    m_changed.notify_all();
                    m_changed.wait(lock, [this] { return m_open; });
                }
                ++Measured;
                return Make(path);
            };
            step.Put = [this](const FrameResult& result) { Record("put:" + result.Path); };
            return step;
        };
        services.PlanRun = [this](const std::string&) { return FrameAnalyzer::RunPlan{Workers, 2}; };
        services.NowMs = [this] { return NowMs.load(); };
        return services;
    }

private:
    // Counts a listing from its start until its result has been copied out.
    class ListingInFlight {
    public:
        explicit ListingInFlight(FakeScan& fake) : m_fake(fake) {
            std::lock_guard lock(m_fake.m_lock);
            ++m_fake.m_listing;
        }
        ~ListingInFlight() {
            std::lock_guard lock(m_fake.m_lock);
            --m_fake.m_listing;
            m_fake.m_changed.notify_all();
        }
        ListingInFlight(const ListingInFlight&) = delete;
        ListingInFlight& operator=(const ListingInFlight&) = delete;

    private:
        FakeScan& m_fake;
    };

    FrameResult Make(const std::string& path) {
        std::lock_guard lock(m_lock);
        const auto found = Results.find(path);
        return found != Results.end() ? found->second : Light(path);
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_events;
    bool m_open = false;
    int m_waiting = 0;
    int m_listing = 0;
    std::atomic<bool> m_closing{false};
};

} // namespace vantorel::testing

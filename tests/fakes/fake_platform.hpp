/*
 * Doubles of the four platform services, each guarded by its own mutex and steered through public
 * fields or setters: a clock that moves only when told, a byte source that follows a fixed counter
 * sequence, a colour sampler that keeps its selection handler for the test to fire, and a secret
 * store over an in-memory map that counts its calls. FakeServices holds one of each through
 * shared_ptr and bundles them into platform::Services, so a test keeps pointers to the very
 * objects the code under test uses.
 */
#pragma once
// Test doubles of the platform services.
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/services.hpp"

namespace zivq::testing {

class FakeClock final : public platform::Clock {
public:
    platform::TimePoint wall_now() override {
        std::lock_guard lock(mutex_);
        return wall_;
    }
    platform::TimePoint monotonic_now() override {
        std::lock_guard lock(mutex_);
        return monotonic_;
    }
    void set_wall(platform::TimePoint value) {
        std::lock_guard lock(mutex_);
        wall_ = value;
    }
    void set_monotonic(platform::TimePoint value) {
        std::lock_guard lock(mutex_);
        monotonic_ = value;
    }
    // Moves only whole seconds of the monotonic clock; the wall clock stays put unless set_wall is
    // called.
    void advance_monotonic(std::int64_t seconds) {
        std::lock_guard lock(mutex_);
        monotonic_.seconds += seconds;
    }

private:
    std::mutex mutex_;
    // Fixed starting points, so time-dependent results repeat from run to run.
    platform::TimePoint wall_{1'700'000'000, 123'456'789};
    platform::TimePoint monotonic_{1000, 0};
};

// Counts upwards so every call gives different bytes; can be made to fail.
class FakeRandom final : public platform::RandomSource {
public:
    Status fill(std::span<std::uint8_t> bytes) override {
        // failing is atomic and is checked before the lock; a failed fill leaves the counter where
        // it was, so the sequence resumes unchanged.
        if (failing) return fail("random source unavailable");
        std::lock_guard lock(mutex_);
        // Byte k of the sequence is k*37+11 cut to 8 bits: 11, 48, 85 and so on; as 37 is odd,
        // each of the 256 byte values appears once in every 256 bytes before the sequence repeats.
        for (auto& byte : bytes) byte = static_cast<std::uint8_t>(counter_++ * 37 + 11);
        return success();
    }
    std::atomic<bool> failing{false};

private:
    std::mutex mutex_;
    std::uint64_t counter_ = 0;
};

// Keeps the selection handler so a test can "click" or cancel.
class FakeSampler final : public platform::ColorSampler {
public:
    void show(OnSelected on_selected) override {
        std::string error;
        {
            std::lock_guard lock(mutex_);
            // Counts every call, failing or not.
            ++shown;
            error = start_error;
            // On a start error the handler is not kept, so is_open() stays false, and it gets the
            // error after the lock is released so it may call into the sampler again.
            if (error.empty()) pending_ = std::move(on_selected);
        }
        if (!error.empty()) on_selected(fail(error));
    }
    void ask_again() override {
        std::lock_guard lock(mutex_);
        ++asked_again;
    }
    // Drops the handler without calling it.
    void close() override {
        std::lock_guard lock(mutex_);
        pending_ = nullptr;
    }
    bool is_open() {
        std::lock_guard lock(mutex_);
        return static_cast<bool>(pending_);
    }
    // Runs the pending handler with a colour, or with nothing (cancel).
    void select(std::optional<platform::SampledColor> color) { end(color); }
    // Runs the pending handler with an outcome: also the error of a sampler
    // that could not start after all.
    void end(platform::ColorSampler::Outcome outcome) {
        OnSelected handler;
        {
            std::lock_guard lock(mutex_);
            // Clearing the handler before running it means it runs at most once; a second select
            // or end finds none and does nothing.
            handler = std::exchange(pending_, nullptr);
        }
        if (handler) handler(std::move(outcome));
    }
    // Written under the mutex but read by tests without it.
    int shown = 0;
    int asked_again = 0;
    std::string start_error;

private:
    std::mutex mutex_;
    OnSelected pending_;
};

class FakeSecretStore final : public platform::SecretStore {
public:
    Result<std::string> read(const std::string& service, const std::string& account) override {
        std::lock_guard lock(mutex_);
        // The counters count every call, including those that error makes fail.
        ++reads;
        if (!error.empty()) return fail(error);
        auto found = items_.find({service, account});
        if (found == items_.end()) return fail("no such item");
        return found->second;
    }
    Status write(const std::string& service, const std::string& account,
                 const std::string& value) override {
        std::lock_guard lock(mutex_);
        ++writes;
        // error takes precedence over write_error, both for failing and for the message.
        if (!error.empty() || !write_error.empty()) return fail(error.empty() ? write_error : error);
        items_[{service, account}] = value;
        return success();
    }
    Status remove(const std::string& service, const std::string& account) override {
        std::lock_guard lock(mutex_);
        ++removes;
        if (!error.empty()) return fail(error);
        // Removing a missing item fails rather than succeeding quietly.
        if (items_.erase({service, account}) == 0) return fail("no such item");
        return success();
    }
    // item and put bypass the counters and the error fields, so a test can seed and inspect the
    // store without changing what it asserts about the calls.
    std::optional<std::string> item(const std::string& service, const std::string& account) {
        std::lock_guard lock(mutex_);
        auto found = items_.find({service, account});
        if (found == items_.end()) return std::nullopt;
        return found->second;
    }
    void put(const std::string& service, const std::string& account, const std::string& value) {
        std::lock_guard lock(mutex_);
        items_[{service, account}] = value;
    }
    std::size_t item_count() {
        std::lock_guard lock(mutex_);
        return items_.size();
    }
    // Set to make every call fail (store unusable) or only writes fail.
    std::string error;
    std::string write_error;
    int reads = 0;
    int writes = 0;
    int removes = 0;

private:
    std::mutex mutex_;
    // Keyed by the (service, account) pair; a write to an existing pair replaces its value.
    std::map<std::pair<std::string, std::string>, std::string> items_;
};

struct FakeServices {
    std::shared_ptr<FakeSampler> sampler = std::make_shared<FakeSampler>();
    std::shared_ptr<FakeSecretStore> secrets = std::make_shared<FakeSecretStore>();
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::shared_ptr<FakeRandom> random = std::make_shared<FakeRandom>();
    // Each call gives a Services that shares these same objects.
    platform::Services services() const { return {sampler, secrets, clock, random}; }
};

}  // namespace zivq::testing

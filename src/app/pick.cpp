/*
 * Runs one colour pick from request to upload. start_sampler uses the sampler_open flag so that
 * only one pick is open at a time, and posts show_sampler to the main thread. The sampler's
 * callback passes its result to on_color_selected, which clears the flag and puts a numbered entry
 * at the front of the history. It then saves the history, copies the colour's code to the
 * clipboard, refreshes the view and starts an upload on a worker. Failures are written to stderr
 * and never stop the pick.
 */
#include "app/pick.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>

#include "account/sync.hpp"
#include "model/uuid.hpp"
#include "base/worker.hpp"
#include "model/app_state.hpp"
#include "model/view.hpp"

namespace zivq {
namespace {

constexpr std::size_t kHistoryLimit = 200;

void report(const char* what, const std::string& error) {
    std::fprintf(stderr, "%s%s\n", what, error.c_str());
}

// Whole milliseconds, with nanoseconds truncated; a negative seconds reading gives 0. For example,
// 12 s and 345,678,901 ns give 12345.
std::uint64_t wall_milliseconds(platform::Clock& clock) {
    const platform::TimePoint now = clock.wall_now();
    if (now.seconds < 0) return 0;
    return static_cast<std::uint64_t>(now.seconds) * 1000 +
           static_cast<std::uint64_t>(now.nanoseconds) / 1'000'000;
}

// The application handle a selection handler carries; taken out once.
struct PendingPick {
    std::mutex mutex;
    shell::AppHandle app;

    shell::AppHandle take() {
        std::lock_guard lock(mutex);
        return std::move(app);
    }
};

// Says why no sampler opened and clears the flag, which would otherwise
// stay set and block every later pick.
void sampler_not_started(AppState& state, const std::string& reason) {
    report("could not start the colour sampler: ", reason);
    state.sampler_open.exchange(false);
}

}  // namespace

std::uint8_t component_to_byte(double component) {
    if (std::isnan(component)) return 0;
    // For example, 0.5 scales to 127.5 and rounds to 128, while -0.2 gives 0 and 1.3 gives 255.
    const double limited = std::clamp(component, 0.0, 1.0);
    return static_cast<std::uint8_t>(std::round(limited * 255.0));
}

void start_sampler(const shell::AppHandle& app) {
    AppState& state = app->state<AppState>();
    // exchange returns the old value, so only the caller that finds the flag clear opens a
    // sampler.
    if (state.sampler_open.exchange(true)) {
        // A pick is open; one the desktop has left unanswered is asked anew.
        (void)app->run_on_main([app] { app->state<AppState>().services.sampler->ask_again(); });
        return;
    }
    Status posted = app->run_on_main([app] { show_sampler(app); });
    if (!posted) sampler_not_started(state, posted.error());
}

void show_sampler(const shell::AppHandle& app) {
    auto pending = std::make_shared<PendingPick>();
    pending->app = app;
    app->state<AppState>().services.sampler->show([pending](platform::ColorSampler::Outcome outcome) {
        shell::AppHandle owner = pending->take();
        if (!owner) return;
        if (!outcome) {
            sampler_not_started(owner->state<AppState>(), outcome.error());
            return;
        }
        on_color_selected(owner, *outcome);
    });
}

void on_color_selected(const shell::AppHandle& app, std::optional<platform::SampledColor> color) {
    std::optional<Rgb> picked;
    if (color) {
        picked = Rgb{component_to_byte(color->red), component_to_byte(color->green),
                     component_to_byte(color->blue)};
    }
    AppState& state = app->state<AppState>();
    // Cleared even when nothing was picked, so a cancelled pick does not block the next one.
    state.sampler_open.exchange(false);
    if (!picked) return;

    std::string code;
    {
        auto store = state.store.lock();
        Entry entry;
        entry.picked_at = wall_milliseconds(*state.services.clock);
        // The counter is raised before use, so each new id is one above the previous next_id.
        store->next_id += 1;
        entry.id = store->next_id;
        entry.uid = new_uuid_text(*state.services.random);
        entry.color = *picked;
        entry.synced = false;
        // Newest first; once there are more than 200 entries, the oldest ones at the end are
        // dropped.
        store->history.insert(store->history.begin(), std::move(entry));
        if (store->history.size() > kHistoryLimit) store->history.resize(kHistoryLimit);
        if (Status saved = save_store(*store); !saved) report("could not save history: ", saved.error());
        // Read under the same lock, so the code uses the format the store held when this entry was
        // added.
        code = code_text(*picked, store->format);
    }

    app->write_clipboard(code, [](Status copied) {
        if (!copied) report("could not copy to the clipboard: ", copied.error());
    });
    emit_state(app);
    // The upload runs on a worker, so the pick does not wait for the network.
    start_worker([app] { upload_after_pick_thread(app); });
}

}  // namespace zivq

#include "account/sync.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "account/session.hpp"
#include "cloud/tokens.hpp"
#include "cloud/upload.hpp"
#include "model/app_state.hpp"
#include "model/store.hpp"
#include "model/view.hpp"

namespace zivq {
namespace {

constexpr std::size_t kBatchLimit = 100;
// A session is used only while more than this much of it is left.
constexpr std::int64_t kExpiryMarginSeconds = 60;

constexpr const char* kSessionEndedText = "Your session ended. Please sign in again.";
constexpr const char* kUnreachableText =
    "Could not reach ZIVQ. Your picks are kept here and will be saved online later.";

// Whether `expiry` lies strictly later than `now` plus the margin, seconds
// compared first, then nanoseconds.
bool usable_at(const platform::TimePoint& expiry, const platform::TimePoint& now) {
    // The margin comes off the expiry, which may be saturated at the largest
    // value; it is a monotonic reading plus a count, so never far below zero.
    return std::make_tuple(expiry.seconds - kExpiryMarginSeconds, expiry.nanoseconds) >
           std::tie(now.seconds, now.nanoseconds);
}

// Every end of a run: the problem text, then the view.
void end_run(const shell::AppHandle& app, AppState& state, std::optional<std::string> problem) {
    set_problem(state, std::move(problem));
    emit_state(app);
}

void end_session(const shell::AppHandle& app, AppState& state) {
    sign_out_locally(app);
    end_run(app, state, kSessionEndedText);
}

// The access token for one pass: the held session's while it is usable,
// else a refreshed one. Nothing when the run has ended here.
std::optional<std::string> pass_access_token(const shell::AppHandle& app, AppState& state) {
    const platform::TimePoint now = state.services.clock->monotonic_now();
    std::string fallback_email;
    {
        auto account = state.account.lock();
        if (account->has_value()) {
            if (usable_at((*account)->expiry, now)) return (*account)->access_token;
            fallback_email = (*account)->email;
        }
    }

    const auto stored = read_session_secret(state);
    if (!stored) {
        end_run(app, state, std::nullopt);
        return std::nullopt;
    }
    auto refreshed = refresh_tokens(state.endpoints, *stored);
    if (const auto* error = std::get_if<TokenError>(&refreshed)) {
        if (error->kind == TokenError::Kind::Rejected) {
            end_session(app, state);
        } else {
            end_run(app, state, kUnreachableText);
        }
        return std::nullopt;
    }
    const Tokens& tokens = std::get<Tokens>(refreshed);
    if (tokens.refresh_token) {
        // A failed write leaves the older token in place, which still works
        // until the service retires it.
        (void)store_session_secret(state, *tokens.refresh_token);
    }
    set_session_from_tokens(state, tokens, fallback_email);
    return tokens.access_token;
}

// Up to the batch limit of waiting entries, oldest first.
std::vector<Entry> collect_batch(AppState& state) {
    std::vector<Entry> batch;
    auto store = state.store.lock();
    for (auto entry = store->history.rbegin();
         entry != store->history.rend() && batch.size() < kBatchLimit; ++entry) {
        if (!entry->synced) batch.push_back(*entry);
    }
    return batch;
}

// Marks by numeric id whatever of the batch is still in the history.
void mark_saved(AppState& state, const std::vector<Entry>& batch) {
    std::vector<std::uint64_t> ids;
    ids.reserve(batch.size());
    for (const Entry& sent : batch) ids.push_back(sent.id);
    std::sort(ids.begin(), ids.end());

    auto store = state.store.lock();
    for (Entry& entry : store->history) {
        if (std::binary_search(ids.begin(), ids.end(), entry.id)) entry.synced = true;
    }
    // A failed write keeps the marks in memory until the next save.
    (void)save_store(*store);
}

enum class PassEnd { Continue, Stop };

PassEnd run_pass(const shell::AppHandle& app, AppState& state) {
    const auto access_token = pass_access_token(app, state);
    if (!access_token) return PassEnd::Stop;
    emit_state(app);

    const std::vector<Entry> batch = collect_batch(state);
    if (batch.empty()) {
        end_run(app, state, std::nullopt);
        return PassEnd::Stop;
    }
    std::vector<ColorUpload> colors;
    colors.reserve(batch.size());
    for (const Entry& entry : batch) {
        colors.push_back({entry.uid, entry.color.r, entry.color.g, entry.color.b, entry.picked_at});
    }
    switch (upload_colors(state.endpoints, colors, *access_token)) {
        case UploadOutcome::Saved:
            mark_saved(state, batch);
            return PassEnd::Continue;
        case UploadOutcome::SessionEnded:
            end_session(app, state);
            return PassEnd::Stop;
        case UploadOutcome::Unreachable:
            end_run(app, state, kUnreachableText);
            return PassEnd::Stop;
    }
    return PassEnd::Stop;
}

}  // namespace

void sync_picks(const shell::AppHandle& app) {
    AppState& state = app->state<AppState>();
    // Held across every request and password-store call of the run, so that
    // only one run works at a time.
    std::lock_guard run(state.sync);
    while (run_pass(app, state) == PassEnd::Continue) {
    }
}

void sync_after_pick(shell::AppHandle app) { sync_picks(app); }

void sync_at_startup(shell::AppHandle app) {
    // Without a stored token there is no account to upload to: no run at all.
    if (!read_session_secret(app->state<AppState>())) return;
    sync_picks(app);
}

void upload_after_pick_thread(shell::AppHandle app) { sync_after_pick(std::move(app)); }

void upload_at_startup_thread(shell::AppHandle app) { sync_at_startup(std::move(app)); }

}  // namespace zivq

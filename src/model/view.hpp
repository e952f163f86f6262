#pragma once
// What the page shows, built afresh from AppState for every request and change.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "model/app_state.hpp"
#include "model/colors.hpp"
#include "shell/app.hpp"

namespace zivq {

// The global shortcut as it is registered and as the page shows it: on
// Linux a shortcut is written with its modifiers' names.
inline constexpr const char* kShortcut = "Alt+Shift+C";

struct AccountView {
    std::string state;
    std::string email;
    std::uint64_t waiting = 0;
    std::optional<std::string> problem;
};

struct EntryView {
    std::uint64_t id = 0;
    std::string hex;
    std::string rgb;
    std::string hsl;
    std::uint64_t picked_at = 0;
};

struct View {
    Format format = Format::Hex;
    std::string shortcut;
    bool shortcut_ok = false;
    AccountView account;
    std::vector<EntryView> history;
};

// Takes the store, account and problem locks itself; hold none when calling.
View build_view(AppState& state);
// Compact JSON with the keys in declared order.
Result<std::string> view_to_json(const View& view);
// Sends "state-changed" with the view to every web view; drops every failure.
// Never call with the store, account or problem lock held.
void emit_state(const shell::AppHandle& app);

}  // namespace zivq

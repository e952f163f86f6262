#include "model/view.hpp"

#include <algorithm>

#include "base/utf8.hpp"

namespace zivq {
namespace {

// Appends a JSON string: only the quote, the backslash and the controls below
// U+0020 are escaped; everything else (the slash, U+007F, non-ASCII) is copied.
void append_text(std::string& out, std::string_view text) {
    static constexpr char kHexDigits[] = "0123456789abcdef";
    out += '"';
    std::size_t copied = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x20 && byte != '"' && byte != '\\') continue;
        out.append(text, copied, i - copied);
        copied = i + 1;
        out += '\\';
        switch (byte) {
            case '"':
            case '\\':
                out += static_cast<char>(byte);
                break;
            case '\b':
                out += 'b';
                break;
            case '\t':
                out += 't';
                break;
            case '\n':
                out += 'n';
                break;
            case '\f':
                out += 'f';
                break;
            case '\r':
                out += 'r';
                break;
            default:
                out += "u00";
                out += kHexDigits[byte >> 4];
                out += kHexDigits[byte & 0x0F];
        }
    }
    out.append(text, copied);
    out += '"';
}

// The account part of the view. Takes the account lock, then the problem
// lock; the caller holds the store lock (lock order: store, account, problem).
AccountView read_account_view(AppState& state, std::uint64_t waiting) {
    AccountView view;
    view.waiting = waiting;
    auto account = state.account.lock();
    if (account->has_value()) {
        view.state = "signedIn";  // a held session decides before a running sign-in
        view.email = (*account)->email;
    } else {
        view.state = state.signing_in.load() ? "signingIn" : "signedOut";
    }
    auto problem = state.problem.lock();
    view.problem = *problem;
    return view;  // the problem lock is released first, then the account lock
}

}  // namespace

View build_view(AppState& state) {
    View view;
    view.shortcut = kShortcut;
    view.shortcut_ok = state.shortcut_ok.load();
    auto store = state.store.lock();
    view.format = store->format;
    const auto waiting = static_cast<std::uint64_t>(
        std::count_if(store->history.begin(), store->history.end(), [](const Entry& entry) { return !entry.synced; }));
    view.account = read_account_view(state, waiting);
    view.history.reserve(store->history.size());
    for (const Entry& entry : store->history) {
        view.history.push_back(
            {entry.id, hex_text(entry.color), rgb_text(entry.color), hsl_text(entry.color), entry.picked_at});
    }
    return view;
}

Result<std::string> view_to_json(const View& view) {
    // A JSON text must be UTF-8. The e-mail address and the problem text come
    // from outside; the other texts are this program's own ASCII.
    if (!is_valid_utf8(view.account.email) || (view.account.problem && !is_valid_utf8(*view.account.problem))) {
        return fail("the view holds a text that is not UTF-8");
    }
    std::string out;
    out.reserve(160 + view.history.size() * 96);
    out += "{\"format\":";
    append_text(out, format_word(view.format));
    out += ",\"shortcut\":";
    append_text(out, view.shortcut);
    out += view.shortcut_ok ? ",\"shortcutOk\":true" : ",\"shortcutOk\":false";
    out += ",\"account\":{\"state\":";
    append_text(out, view.account.state);
    out += ",\"email\":";
    append_text(out, view.account.email);
    out += ",\"waiting\":";
    out += std::to_string(view.account.waiting);
    out += ",\"problem\":";
    if (view.account.problem) {
        append_text(out, *view.account.problem);
    } else {
        out += "null";
    }
    out += "},\"history\":[";
    bool first = true;
    for (const EntryView& entry : view.history) {
        out += first ? "{\"id\":" : ",{\"id\":";
        first = false;
        out += std::to_string(entry.id);
        out += ",\"hex\":";
        append_text(out, entry.hex);
        out += ",\"rgb\":";
        append_text(out, entry.rgb);
        out += ",\"hsl\":";
        append_text(out, entry.hsl);
        out += ",\"pickedAt\":";
        out += std::to_string(entry.picked_at);
        out += '}';
    }
    out += "]}";
    return out;
}

void emit_state(const shell::AppHandle& app) {
    View view = build_view(app->state<AppState>());
    auto json = view_to_json(view);
    if (!json) return;
    (void)app->emit("state-changed", *json);
}

}  // namespace zivq

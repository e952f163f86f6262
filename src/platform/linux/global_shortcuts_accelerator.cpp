/*
 * Reads accelerator texts into modifier flags and an X keysym, and writes one back in the portal's
 * trigger syntax. The text is split at each '+' and lower-cased. Every part before the last must
 * be a distinct modifier from a fixed table, and the last must name a key. Keys map to keysyms by
 * letter, digit, F-number or a table of names.
 */
#include "platform/linux/global_shortcuts_accelerator.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <utility>
#include <vector>

#include "platform/linux/xlib.hpp"

namespace zivq::platform {
namespace {

// Each byte is cast to unsigned char before tolower, so bytes above 127 never reach it as negative
// values.
std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Returns the flag of `accelerator` that the modifier `name` sets, or nullptr.
bool* modifier_flag(Accelerator& accelerator, const std::string& name) {
    // Member pointers let one table set flags on any Accelerator; several spellings share a flag,
    // so "ctrl+control+a" is caught as a repeat.
    static const std::array<std::pair<std::string_view, bool Accelerator::*>, 10> modifiers{{
        {"ctrl", &Accelerator::ctrl},
        {"control", &Accelerator::ctrl},
        {"commandorcontrol", &Accelerator::ctrl},
        {"cmdorctrl", &Accelerator::ctrl},
        {"alt", &Accelerator::alt},
        {"shift", &Accelerator::shift},
        {"super", &Accelerator::super},
        {"meta", &Accelerator::super},
        {"cmd", &Accelerator::super},
        {"command", &Accelerator::super},
    }};
    for (const auto& [modifier, flag] : modifiers) {
        if (modifier == name) return &(accelerator.*flag);
    }
    return nullptr;
}

// The keysym of a key name (already lower-case), or 0 when it names no key.
unsigned long key_symbol(const std::string& name) {
    // Relies on XK_a to XK_z and XK_0 to XK_9 being consecutive: "c" gives XK_a + 2.
    if (name.size() == 1 && name[0] >= 'a' && name[0] <= 'z') return XK_a + (name[0] - 'a');
    if (name.size() == 1 && name[0] >= '0' && name[0] <= '9') return XK_0 + (name[0] - '0');
    // Any two- or three-character name starting with 'f' is an F-key or nothing, so "f25", "f01"
    // and "fx" all return 0.
    if (name.size() >= 2 && name.size() <= 3 && name[0] == 'f') {
        unsigned number = 0;
        const char* end = name.data() + name.size();
        auto [rest, error] = std::from_chars(name.data() + 1, end, number);
        // F-keys are consecutive from XK_F1, so "f12" gives XK_F1 + 11.
        if (error == std::errc{} && rest == end && name[1] != '0' && number >= 1 && number <= 24) {
            return XK_F1 + (number - 1);
        }
        return 0;
    }
    // clang-format off
    static const std::vector<std::pair<std::string_view, unsigned long>> named{
        {"space", XK_space},         {"tab", XK_Tab},
        {"enter", XK_Return},        {"return", XK_Return},
        {"escape", XK_Escape},       {"esc", XK_Escape},
        {"backspace", XK_BackSpace}, {"delete", XK_Delete},
        {"insert", XK_Insert},       {"home", XK_Home},
        {"end", XK_End},             {"pageup", XK_Page_Up},
        {"pagedown", XK_Page_Down},  {"up", XK_Up},
        {"down", XK_Down},           {"left", XK_Left},
        {"right", XK_Right},         {"printscreen", XK_Print},
        {"plus", XK_plus},           {"minus", XK_minus},
        {"-", XK_minus},             {"equal", XK_equal},
        {"=", XK_equal},             {"comma", XK_comma},
        {",", XK_comma},             {"period", XK_period},
        {".", XK_period},            {"slash", XK_slash},
        {"/", XK_slash},             {"backslash", XK_backslash},
        {"\\", XK_backslash},        {"semicolon", XK_semicolon},
        {";", XK_semicolon},         {"quote", XK_apostrophe},
        {"'", XK_apostrophe},        {"backquote", XK_grave},
        {"`", XK_grave},             {"bracketleft", XK_bracketleft},
        {"[", XK_bracketleft},       {"bracketright", XK_bracketright},
        {"]", XK_bracketright},
    };
    // clang-format on
    for (const auto& [key, symbol] : named) {
        if (key == name) return symbol;
    }
    return 0;
}

}  // namespace

Result<Accelerator> parse_accelerator(std::string_view text) {
    auto problem = [&](const std::string& why) {
        return fail("cannot read the shortcut \"" + std::string(text) + "\": " + why);
    };
    std::vector<std::string> parts;
    // Empty parts are kept: "ctrl++" splits into "ctrl", "" and "", so a '+' key must be written
    // "plus".
    for (std::size_t start = 0;;) {
        std::size_t plus = text.find('+', start);
        parts.push_back(lower(text.substr(start, plus == std::string_view::npos ? plus : plus - start)));
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    Accelerator accelerator;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        if (parts[i].empty()) return problem("an empty part");
        bool* flag = modifier_flag(accelerator, parts[i]);
        if (flag == nullptr) return problem("\"" + parts[i] + "\" is not a modifier");
        if (*flag) return problem("a modifier appears twice");
        *flag = true;
    }
    const std::string& key = parts.back();
    if (key.empty()) return problem("no key");
    // A fresh Accelerator is probed so the check cannot touch the flags already set; "ctrl+shift"
    // fails here.
    Accelerator probe;
    if (modifier_flag(probe, key) != nullptr) return problem("no key after the modifiers");
    accelerator.keysym = key_symbol(key);
    if (accelerator.keysym == 0) return problem("unknown key \"" + key + "\"");
    return accelerator;
}

// Modifiers come out in a fixed order whatever the text's order, so "shift+alt+c" gives
// "ALT+SHIFT+c". The key is empty if XKeysymToString has no name for it.
std::string portal_trigger(const Accelerator& accelerator) {
    std::string trigger;
    if (accelerator.ctrl) trigger += "CTRL+";
    if (accelerator.alt) trigger += "ALT+";
    if (accelerator.shift) trigger += "SHIFT+";
    if (accelerator.super) trigger += "LOGO+";
    const char* name = XKeysymToString(accelerator.keysym);
    trigger += name != nullptr ? name : "";
    return trigger;
}

}  // namespace zivq::platform

#include "app/commands.hpp"

#include <algorithm>
#include <functional>
#include <string_view>

#include "app/account_commands.hpp"
#include "model/app_state.hpp"
#include "app/pick.hpp"
#include "model/view.hpp"

namespace zivq {
namespace {

constexpr const char* kNull = "null";

// A named argument, or the shell's rejection when it is missing.
const nlohmann::json* argument(shell::Invoke& call, const char* name) {
    const auto found = call.args.find(name);
    if (found == call.args.end()) {
        call.respond(fail(shell::missing_argument_text(call.command, name)));
        return nullptr;
    }
    return &*found;
}

void reject_argument(shell::Invoke& call, const char* name, const std::string& detail) {
    call.respond(fail(shell::invalid_argument_text(call.command, name, detail)));
}

// Changes the store and saves it under the store lock; "state-changed" goes
// out after the lock is released. It goes out also when the save failed: the
// change stays in memory and the next pick acts on it, so the window must
// show it rather than the state before. The failure is the command's rejection.
void change_store(shell::Invoke& call, const std::function<void(Store&)>& change) {
    Status saved = [&] {
        auto store = call.app->state<AppState>().store.lock();
        change(*store);
        return save_store(*store);
    }();
    emit_state(call.app);
    if (!saved) {
        call.respond(fail(saved.error()));
        return;
    }
    call.respond(std::string(kNull));
}

void get_view(shell::Invoke& call) {
    Result<std::string> json = view_to_json(build_view(call.app->state<AppState>()));
    if (!json) {
        call.respond(fail(json.error()));
        return;
    }
    call.respond(std::move(json).value());
}

void pick_color(shell::Invoke& call) {
    start_sampler(call.app);
    call.respond(std::string(kNull));
}

void set_format(shell::Invoke& call) {
    const nlohmann::json* value = argument(call, "format");
    if (!value) return;
    Result<Format> format = read_format(*value);
    if (!format) return reject_argument(call, "format", format.error());
    change_store(call, [format = *format](Store& store) { store.format = format; });
}

void remove_entry(shell::Invoke& call) {
    const nlohmann::json* value = argument(call, "id");
    if (!value) return;
    // Only a whole number from 0 to 2^64 - 1 written without sign, fraction
    // or exponent is read as unsigned by the JSON reader.
    if (!value->is_number_unsigned())
        return reject_argument(call, "id", "invalid type: expected u64, found " + value->dump());
    const std::uint64_t id = value->get<std::uint64_t>();
    change_store(call, [id](Store& store) {
        std::erase_if(store.history, [id](const Entry& entry) { return entry.id == id; });
    });
}

void clear_history(shell::Invoke& call) {
    change_store(call, [](Store& store) { store.history.clear(); });
}

void copy_text(shell::Invoke& call) {
    const nlohmann::json* value = argument(call, "text");
    if (!value) return;
    if (!value->is_string())
        return reject_argument(call, "text", "invalid type: expected a string, found " + value->dump());
    call.app->write_clipboard(value->get<std::string>(), [respond = call.respond](Status copied) {
        respond(copied ? shell::Reply(std::string(kNull)) : shell::Reply(fail(copied.error())));
    });
}

void open_dashboard(shell::Invoke& call) {
    // The opener's outcome is not the page's concern.
    (void)call.app->open_url(call.app->state<AppState>().endpoints.dashboard);
    call.respond(std::string(kNull));
}

void account_command(shell::Invoke& call, void (*command)(const shell::AppHandle&)) {
    command(call.app);
    call.respond(std::string(kNull));
}

struct Command {
    std::string_view name;
    std::function<void(shell::Invoke&)> run;
};

const Command kCommands[] = {
    {"get_view", get_view},
    {"pick_color", pick_color},
    {"set_format", set_format},
    {"remove_entry", remove_entry},
    {"clear_history", clear_history},
    {"copy_text", copy_text},
    {"sign_in", [](shell::Invoke& call) { account_command(call, sign_in_command); }},
    {"cancel_sign_in", [](shell::Invoke& call) { account_command(call, cancel_sign_in_command); }},
    {"sign_out", [](shell::Invoke& call) { account_command(call, sign_out_command); }},
    {"open_dashboard", open_dashboard},
};

}  // namespace

bool handle_command(shell::Invoke& call) {
    const auto found = std::find_if(std::begin(kCommands), std::end(kCommands),
                                    [&](const Command& command) { return command.name == call.command; });
    if (found == std::end(kCommands)) return false;
    found->run(call);
    return true;
}

}  // namespace zivq

#include "model/store.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <functional>
#include <limits>
#include <optional>
#include <string_view>
#include <system_error>

#include "base/strict_json.hpp"
#include "base/system_error.hpp"
#include "model/uuid.hpp"

namespace zivq {
namespace {

namespace fs = std::filesystem;
using strict_json::Document;
using strict_json::Field;
using strict_json::Json;
using strict_json::Presence;

Result<Rgb> read_color(const Document& document, const Json& value) {
    Rgb color;
    const Field fields[] = {
        strict_json::field("r", Presence::Required, color.r, strict_json::read_u8),
        strict_json::field("g", Presence::Required, color.g, strict_json::read_u8),
        strict_json::field("b", Presence::Required, color.b, strict_json::read_u8),
    };
    if (auto read = strict_json::read_record(document, value, "struct Rgb", fields); !read) return fail(read.error());
    return color;
}

Result<Entry> read_entry(const Document& document, const Json& value) {
    Entry entry;
    const Field fields[] = {
        strict_json::field("id", Presence::Required, entry.id, strict_json::read_u64),
        strict_json::field("color", Presence::Required, entry.color,
                           [&](const Json& color) { return read_color(document, color); }),
        strict_json::field("picked_at", Presence::Required, entry.picked_at, strict_json::read_u64),
        strict_json::field("uid", Presence::Optional, entry.uid, strict_json::read_string),
        strict_json::field("synced", Presence::Optional, entry.synced, strict_json::read_bool),
    };
    if (auto read = strict_json::read_record(document, value, "struct Entry", fields); !read) return fail(read.error());
    return entry;
}

Result<std::vector<Entry>> read_history(const Document& document, const Json& value) {
    if (!value.is_array()) return fail("invalid type: " + strict_json::describe(value) + ", expected a sequence");
    std::vector<Entry> history;
    history.reserve(value.size());
    for (const Json& element : value) {
        auto entry = read_entry(document, element);
        if (!entry) return fail(entry.error());
        history.push_back(std::move(entry).value());
    }
    return history;
}

Result<Format> read_stored_format(const Document& document, const Json& value) {
    // {"hex": null, "hex": null} holds one member in the document but two in the text.
    if (document.has_repeated_keys(value)) return fail("invalid value: map, expected map with a single key");
    return read_format(value);
}

Result<Store> store_from_text(std::string_view text) {
    auto document = strict_json::parse(text);
    if (!document) return fail(document.error());
    Store store;
    const Field fields[] = {
        strict_json::field("format", Presence::Optional, store.format,
                           [&](const Json& format) { return read_stored_format(*document, format); }),
        strict_json::field("history", Presence::Optional, store.history,
                           [&](const Json& history) { return read_history(*document, history); }),
        strict_json::field("next_id", Presence::Optional, store.next_id, strict_json::read_u64),
    };
    if (auto read = strict_json::read_record(*document, document->root(), "struct Store", fields); !read) {
        return fail(read.error());
    }
    return store;
}

// What loading found at the state file's path.
struct FileRead {
    std::optional<std::string> text;  // the bytes of a regular file
    bool unreadable = false;          // a file is there that could not be read
};

FileRead read_state_file(const fs::path& path) {
    // Only a regular file is opened: opening a FIFO waits for a writer, and
    // opening a device can act on it.
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        // Nothing there, or a link that leads nowhere: nothing to keep.
        return {std::nullopt, errno != ENOENT && errno != ENOTDIR && errno != ELOOP};
    }
    if (!S_ISREG(status.st_mode)) return {};
    // Should something else take the file's place after the check, opening it
    // must not block either; what was opened is checked again.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0) return {std::nullopt, true};
    FileRead file;
    if (::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode)) {
        file.text.emplace();
        char buffer[16384];
        for (;;) {
            const ssize_t count = ::read(descriptor, buffer, sizeof buffer);
            if (count < 0 && errno == EINTR) continue;
            if (count < 0) {
                file = {std::nullopt, true};
                break;
            }
            if (count == 0) break;
            file.text->append(buffer, static_cast<std::size_t>(count));
        }
    }
    ::close(descriptor);
    return file;
}

// Where a save writes: the file that the state file's path names once every
// symbolic link is followed, and the permission bits for its new version if
// it exists.
struct SaveTarget {
    fs::path file;
    std::optional<mode_t> mode;
};

// Follows links by hand rather than by realpath(), which fails for a link to
// a file that does not exist yet. Only a regular file or no file at all is a
// target: anything else (directory, FIFO, socket, device) is never replaced.
Result<SaveTarget> save_target(const fs::path& path) {
    constexpr int kMostLinks = 40;  // the kernel's own limit before ELOOP
    fs::path current = path;
    for (int links = 0; links <= kMostLinks; ++links) {
        struct stat status {};
        if (::lstat(current.c_str(), &status) != 0) {
            // A missing file is created; a missing folder fails the save then.
            if (errno == ENOENT) return SaveTarget{current, std::nullopt};
            return fail(system_error_text(errno));
        }
        // The new file never denies its owner reading or writing it: a file
        // that the program cannot read back would be lost at the next start.
        if (S_ISREG(status.st_mode)) return SaveTarget{current, (status.st_mode & 07777) | S_IRUSR | S_IWUSR};
        if (S_ISDIR(status.st_mode)) return fail(system_error_text(EISDIR));
        if (!S_ISLNK(status.st_mode)) return fail(current.string() + " is not a regular file");
        std::error_code error;
        const fs::path link = fs::read_symlink(current, error);
        if (error) return fail(system_error_text(error.value()));
        current = current.parent_path() / link;  // an absolute link replaces the whole path
    }
    return fail(system_error_text(ELOOP));
}

// Creates `path`, which must not exist, and writes `text` to it, flushed to
// the device. With a `mode` the file takes those permission bits before any
// byte is written. A file it created is removed again when a later step fails.
// Gives 0 or the error number.
int write_new_file(const fs::path& path, std::string_view text, std::optional<mode_t> mode) {
    // O_EXCL | O_NOFOLLOW: never write through a link that stands at the name.
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (descriptor < 0) return errno;
    int error = 0;
    if (mode && ::fchmod(descriptor, *mode) != 0) error = errno;
    while (error == 0 && !text.empty()) {
        const ssize_t count = ::write(descriptor, text.data(), text.size());
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) {
            error = errno;
            break;
        }
        text.remove_prefix(static_cast<std::size_t>(count));
    }
    if (error == 0 && ::fsync(descriptor) != 0) error = errno;
    ::close(descriptor);
    if (error != 0) ::unlink(path.c_str());
    return error;
}

fs::path with_suffix(const fs::path& path, const std::string& suffix) {
    fs::path result = path;
    result += suffix;
    return result;
}

fs::path folder_of(const fs::path& file) { return file.has_parent_path() ? file.parent_path() : fs::path("."); }

// Calls `visit` with the name of every entry of `folder`. A folder that cannot
// be listed is passed over: what it holds makes no save fail.
void for_each_name(const fs::path& folder, const std::function<void(const std::string&)>& visit) {
    std::error_code error;
    for (fs::directory_iterator item(folder, error), end; !error && item != end; item.increment(error)) {
        visit(item->path().filename().string());
    }
}

// The whole of `text` as a decimal number: digits only, at least one.
std::optional<std::uint64_t> decimal(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// A save writes "<file>.color-zivq-tmp-<pid>-<n>" beside the file it replaces:
// the program's name in it keeps other programs' files apart, the process id
// tells whether its writer still runs, and <n> steps past a name that a dead
// process with the same id left behind.
constexpr std::string_view kTemporaryTag = ".color-zivq-tmp-";
// Earlier versions wrote "state.json.tmp-<pid>" in the data folder.
constexpr std::string_view kOldTemporaryTag = ".tmp-";
constexpr int kMostTemporaryNames = 1000;

// The writer's process id that `name` carries when it is a temporary file
// of `file_name`: "<file_name><tag><pid>" followed by "-<n>" or by nothing.
std::optional<std::uint64_t> temporary_writer(std::string_view name, const std::string& file_name,
                                              std::string_view tag, bool numbered) {
    if (!name.starts_with(file_name) || !name.substr(file_name.size()).starts_with(tag)) return std::nullopt;
    name.remove_prefix(file_name.size() + tag.size());
    const std::size_t dash = numbered ? name.find('-') : std::string_view::npos;
    if (numbered && (dash == std::string_view::npos || !decimal(name.substr(dash + 1)))) return std::nullopt;
    return decimal(name.substr(0, dash));
}

// Whether no process with this id runs (one that runs as another user counts).
bool writer_gone(std::uint64_t pid) {
    if (pid == 0 || pid > static_cast<std::uint64_t>(std::numeric_limits<pid_t>::max())) return true;
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// Removes the temporary files in `folder` that `writer_of` takes for the
// program's own and whose writer no longer runs.
void remove_ended_writers_files(const fs::path& folder,
                                const std::function<std::optional<std::uint64_t>(std::string_view)>& writer_of) {
    for_each_name(folder, [&](const std::string& name) {
        const std::optional<std::uint64_t> writer = writer_of(name);
        if (writer && writer_gone(*writer)) ::unlink((folder / name).c_str());
    });
}

// Removes the temporary files that saves of processes that no longer run
// left, ended between writing and renaming; without this they would pile up,
// one per process. A temporary file whose writer still runs (another instance
// saving the same file) stays. Beside `file` only the program's own form
// counts, as "<name>.tmp-<digits>" beside a link's target may be another
// program's; in the data folder, the folder of `path`, so does the old form.
void remove_leftover_temporaries(const fs::path& path, const fs::path& file) {
    const std::string file_name = file.filename().string();
    const std::string own_name = path.filename().string();
    remove_ended_writers_files(folder_of(file), [&](std::string_view name) {
        return temporary_writer(name, file_name, kTemporaryTag, true);
    });
    remove_ended_writers_files(folder_of(path), [&](std::string_view name) {
        return temporary_writer(name, own_name, kOldTemporaryTag, false);
    });
}

// Writes `text` to a new temporary file beside `file`; gives its path.
Result<fs::path> write_temporary(const fs::path& file, std::string_view text, std::optional<mode_t> mode) {
    const std::string stem = std::string(kTemporaryTag) + std::to_string(::getpid()) + "-";
    int error = EEXIST;
    for (int number = 0; number < kMostTemporaryNames && error == EEXIST; ++number) {
        fs::path temporary = with_suffix(file, stem + std::to_string(number));
        error = write_new_file(temporary, text, mode);
        if (error == 0) return temporary;
    }
    return fail(system_error_text(error));
}

// Renames `from` to `to` unless something exists at `to`; gives 0 or the
// error number (EEXIST when `to` exists). On a file system that cannot rename
// without replacing, a hard link makes the new name just as safely.
int rename_without_replacing(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL) return errno;
    if (::link(from.c_str(), to.c_str()) != 0) return errno;
    return ::unlink(from.c_str()) == 0 ? 0 : errno;
}

// Moves the unreadable `file` aside, never over an earlier kept copy: the
// first goes to "<file>.unreadable", later ones to "<file>.unreadable.<n>",
// numbered on from the highest that exists, so the numbers give their order.
// A file that is gone already needs no keeping.
Status keep_unreadable(const fs::path& file) {
    const std::string kept_name = file.filename().string() + ".unreadable";
    std::optional<std::uint64_t> highest;
    for_each_name(folder_of(file), [&](const std::string& name) {
        if (!name.starts_with(kept_name)) return;
        const std::string_view rest = std::string_view(name).substr(kept_name.size());
        const std::optional<std::uint64_t> number = rest.empty() ? std::optional<std::uint64_t>(0)
                                                    : rest.starts_with('.') ? decimal(rest.substr(1))
                                                                            : std::nullopt;
        if (number && (!highest || *number > *highest)) highest = number;
    });
    for (std::uint64_t number = highest ? *highest + 1 : 0;; ++number) {
        const std::string suffix = number == 0 ? ".unreadable" : ".unreadable." + std::to_string(number);
        const int error = rename_without_replacing(file, with_suffix(file, suffix));
        if (error == 0 || error == ENOENT) return success();
        if (error != EEXIST) return fail(system_error_text(error));
    }
}

}  // namespace

Store load_store(const fs::path& path, platform::RandomSource& random) {
    Store store;
    FileRead file = read_state_file(path);
    if (file.text) {
        if (auto read = store_from_text(*file.text)) {
            store = std::move(read).value();
        } else {
            file.unreadable = true;
        }
    }
    // Something is there that we could not read; keep it rather than replace it.
    store.unreadable_file_on_disk = file.unreadable;
    for (Entry& entry : store.history) {
        if (!entry.uid.empty()) continue;
        entry.uid = new_uuid_text(random);
        entry.synced = false;
    }
    store.path = path;
    return store;
}

Result<std::string> store_to_text(const Store& store) {
    using nlohmann::ordered_json;
    ordered_json history = ordered_json::array();
    for (const Entry& entry : store.history) {
        ordered_json color;
        color["r"] = entry.color.r;
        color["g"] = entry.color.g;
        color["b"] = entry.color.b;
        ordered_json item;
        item["id"] = entry.id;
        item["color"] = std::move(color);
        item["picked_at"] = entry.picked_at;
        item["uid"] = entry.uid;
        item["synced"] = entry.synced;
        history.push_back(std::move(item));
    }
    ordered_json root;
    root["format"] = format_word(store.format);
    root["history"] = std::move(history);
    root["next_id"] = store.next_id;
    try {
        return root.dump(2);
    } catch (const nlohmann::json::exception& error) {
        return fail(error.what());  // a text that is not UTF-8
    }
}

Status save_store(Store& store) {
    if (!store.path) return success();
    const fs::path& path = *store.path;
    if (path.has_parent_path()) {
        std::error_code error;
        fs::create_directories(path.parent_path(), error);
        if (error) return fail(system_error_text(error.value()));
    }
    auto text = store_to_text(store);
    if (!text) return fail(text.error());

    // Through a link, the file it leads to is replaced and the link stays.
    auto target = save_target(path);
    if (!target) return fail(target.error());
    const fs::path& file = target->file;

    // Write beside the file and rename over it: the old file stays whole until
    // the new one is complete.
    remove_leftover_temporaries(path, file);
    auto temporary = write_temporary(file, *text, target->mode);
    if (!temporary) return fail(temporary.error());
    if (store.unreadable_file_on_disk) {
        if (auto kept = keep_unreadable(file); !kept) {
            ::unlink(temporary->c_str());
            return kept;
        }
        store.unreadable_file_on_disk = false;
    }
    if (::rename(temporary->c_str(), file.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary->c_str());
        return fail(system_error_text(error));
    }
    return success();
}

}  // namespace zivq

#pragma once
// The history of picks and the chosen format, and their state file.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "model/colors.hpp"
#include "platform/random_source.hpp"

namespace zivq {

struct Entry {
    std::uint64_t id = 0;
    Rgb color;
    std::uint64_t picked_at = 0;  // milliseconds since the Unix epoch
    std::string uid;              // UUID v4, the identity used online
    bool synced = false;
    bool operator==(const Entry&) const = default;
};

struct Store {
    Format format = Format::Hex;
    std::vector<Entry> history;  // newest first
    std::uint64_t next_id = 0;   // id of the latest pick ever made
    std::optional<std::filesystem::path> path;  // never written to the file
    // Memory only: a regular file at `path` exists but could not be read. The
    // first save keeps it as "<path>.unreadable", or "<path>.unreadable.<n>"
    // beside earlier kept copies, before replacing it (through a link: beside
    // the file the link leads to).
    bool unreadable_file_on_disk = false;
};

// Reads state.json; any fault gives the default store. Never fails, never writes,
// never blocks: only a regular file (a link to one included) is opened.
Store load_store(const std::filesystem::path& path, platform::RandomSource& random);
// The state file's text: pretty JSON, two-space indent, no final newline.
// Fails only on a text that is not UTF-8.
Result<std::string> store_to_text(const Store& store);
// Writes the store to its path (nothing without one) through a temporary file
// in the same directory, so a failed save leaves the old file whole; those
// that processes no longer running left there, ended in the middle of a save,
// go. A file keeps its permission bits, except that its owner can always read
// and write it; through a symbolic link the file it leads to is replaced and
// the link stays. A directory, FIFO, socket or device in the file's place is
// never replaced: the save fails. Call with the store lock held; other
// processes may save the same file at the same time.
Status save_store(Store& store);

}  // namespace zivq

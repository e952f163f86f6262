// The state-file reader, load_store, on any file content. A file it reads is
// written by the store's own writer and read again to the same store; a file
// it cannot read gives the defaults.
#include <sys/mman.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "fakes/fake_platform.hpp"
#include "fuzz_check.hpp"
#include "model/store.hpp"

namespace {

using namespace zivq;
using fuzz::check;

// One file in memory, rewritten for every input and read through its /proc path.
class MemoryFile {
public:
    MemoryFile() : fd_(::memfd_create("state.json", MFD_CLOEXEC)), path_("/proc/self/fd/" + std::to_string(fd_)) {
        check(fd_ >= 0, "memfd_create works");
    }
    const std::filesystem::path& holding(std::string_view bytes) {
        check(::ftruncate(fd_, 0) == 0, "the memory file can be emptied");
        for (off_t at = 0; !bytes.empty();) {
            const ssize_t written = ::pwrite(fd_, bytes.data(), bytes.size(), at);
            check(written > 0, "the memory file can be written");
            bytes.remove_prefix(static_cast<std::size_t>(written));
            at += written;
        }
        return path_;
    }

private:
    int fd_;
    std::filesystem::path path_;
};

Store load(std::string_view bytes) {
    static MemoryFile file;
    static testing::FakeRandom random;
    return load_store(file.holding(bytes), random);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Store store = load(fuzz::bytes_of(data, size));
    if (store.unreadable_file_on_disk) {
        check(store.format == Format::Hex && store.history.empty() && store.next_id == 0,
              "an unreadable file gives the default store");
        return 0;
    }
    for (const Entry& entry : store.history) check(!entry.uid.empty(), "every uid is set once loading is done");
    const auto text = store_to_text(store);
    check(text.ok(), "a store that was read can be written");
    const Store again = load(*text);
    check(!again.unreadable_file_on_disk, "the written text reads");
    check(again.format == store.format && again.history == store.history && again.next_id == store.next_id,
          "written and read again, the store is the same");
    check(store_to_text(again).value() == *text, "the written text is a fixed point");
    return 0;
}

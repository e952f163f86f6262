// Crash-safety soak of the state file: two saver processes save the store to
// the same file in a loop through save_store, as two instances of the program
// of one user do, and are killed with SIGKILL at random moments. No save may
// fail. After each round the file must load, hold at least the last save that
// its writer reported complete (or the start's, when neither completed one),
// keep its permission bits and its link, and the next save must leave no
// temporary file behind.
//
//   zivq-store-soak [--kills N] [--seed S] [--most-delay-ms D]
//
// --kills N: N rounds, in each of which both savers are killed.
//
// The state file is a link, state.json -> synced/colors.json (mode 600), so
// the kills also hit saves that go through a link. Prints the figures last;
// exits 1 on any loss or fault.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "fakes/fake_platform.hpp"
#include "model/store.hpp"

namespace {

using namespace zivq;
namespace fs = std::filesystem;

constexpr std::size_t kHistoryLimit = 200;
constexpr mode_t kFileMode = 0600;

constexpr int kSavers = 2;

// The pick that makes `store.next_id` the id of its newest entry; its green
// byte is the saver's number, which tells whose save the file holds.
void add_pick(Store& store, std::uint8_t saver) {
    store.next_id += 1;
    Entry entry;
    entry.id = store.next_id;
    entry.color = Rgb{static_cast<std::uint8_t>(entry.id), saver, 255};
    entry.picked_at = 1'700'000'000'000 + entry.id;
    entry.uid = "2b1f6c1e-8a0e-4f3a-9b1c-0d2e3f4a5b6c";
    store.history.insert(store.history.begin(), entry);
    if (store.history.size() > kHistoryLimit) store.history.resize(kHistoryLimit);
}

bool report(std::uint64_t value) {
    return ::write(STDOUT_FILENO, &value, sizeof value) == sizeof value;
}

// The saver: loads the store as the program does at start-up and reports the
// loaded next_id (it is ready), then adds a pick and saves, for ever. After
// each save that returned, it reports the saved next_id (8 bytes on standard
// output), so the driver knows which saves were complete when the kill came.
int run_saver(const fs::path& path, std::uint8_t saver) {
    testing::FakeRandom random;
    Store store = load_store(path, random);
    if (!report(store.next_id)) return 3;
    for (;;) {
        add_pick(store, saver);
        if (Status saved = save_store(store); !saved) {
            std::fprintf(stderr, "save failed: %s\n", saved.error().c_str());
            return 2;
        }
        if (!report(store.next_id)) return 3;
    }
}

struct Figures {
    int kills = 0;                       // rounds; each kills both savers
    std::uint64_t saves = 0;             // saves reported complete
    int losses = 0;                      // the file held less than its writer's last complete save
    int unreadable = 0;                  // the file did not load
    int failed_saves = 0;                // a saver ended by itself, or the next save failed
    int leftovers_after_kill = 0;        // kills that left a temporary file
    int leftovers_after_next_save = 0;   // the next save left one (must never happen)
    int changed_mode_or_link = 0;
};

// The files in `folder` other than `expected`: temporary files left behind.
int stray_files(const fs::path& folder, std::initializer_list<std::string_view> expected) {
    int count = 0;
    for (const auto& item : fs::directory_iterator(folder)) {
        if (std::find(expected.begin(), expected.end(), item.path().filename().string()) == expected.end()) ++count;
    }
    return count;
}

// Starts a saver with its standard output on a pipe; gives its pid and the
// pipe's reading end.
std::pair<pid_t, int> start_saver(const fs::path& path, int saver) {
    int ends[2];
    if (::pipe(ends) != 0) std::abort();
    const pid_t child = ::fork();
    if (child < 0) std::abort();
    if (child == 0) {
        ::dup2(ends[1], STDOUT_FILENO);
        ::close(ends[0]);
        ::close(ends[1]);
        ::execl("/proc/self/exe", "zivq-store-soak", "--save", path.c_str(), std::to_string(saver).c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(ends[1]);
    return {child, ends[0]};
}

// Reads the saver's reports until the pipe closes or `most` were read; gives
// the last one and adds their number to `count`. A report cut short by the
// kill does not count.
std::optional<std::uint64_t> read_reports(int pipe_end, std::uint64_t& count, std::uint64_t most = UINT64_MAX) {
    std::optional<std::uint64_t> last;
    std::uint64_t value = 0;
    std::size_t have = 0;
    char* bytes = reinterpret_cast<char*>(&value);
    std::uint64_t reports = 0;
    while (reports < most) {
        const ssize_t got = ::read(pipe_end, bytes + have, sizeof value - have);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        have += static_cast<std::size_t>(got);
        if (have == sizeof value) {
            last = value;
            ++reports;
            have = 0;
        }
    }
    count += reports;
    return last;
}

int run_driver(int kills, unsigned seed, int most_delay_ms) {
    std::string pattern = (fs::temp_directory_path() / "zivq-soak-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    const fs::path dir = pattern;
    const fs::path path = dir / "state.json";
    const fs::path synced = dir / "synced";
    const fs::path target = synced / "colors.json";
    fs::create_directories(synced);
    {
        Store empty;
        empty.path = target;
        if (!save_store(empty).ok() || ::chmod(target.c_str(), kFileMode) != 0) std::abort();
    }
    fs::create_symlink("synced/colors.json", path);

    std::mt19937 random(seed);
    std::uniform_int_distribution<int> delay_us(0, most_delay_ms * 1000);
    testing::FakeRandom uid_random;
    Figures figures;
    for (int round = 1; round <= kills; ++round) {
        std::pair<pid_t, int> savers[kSavers];
        std::optional<std::uint64_t> start;  // next_id of the file the savers loaded
        for (int saver = 0; saver < kSavers; ++saver) savers[saver] = start_saver(path, saver);
        // Each is killed at a random moment once both have loaded the file,
        // so that a slow start (sanitizers) does not eat the time.
        for (const auto& [pid, reports] : savers) {
            std::uint64_t ready_reports = 0;
            if (auto loaded = read_reports(reports, ready_reports, 1)) start = loaded;
        }
        int delays[kSavers];
        for (int& delay : delays) delay = delay_us(random);
        const int first = delays[0] <= delays[1] ? 0 : 1;
        std::this_thread::sleep_for(std::chrono::microseconds(delays[first]));
        ::kill(savers[first].first, SIGKILL);
        std::this_thread::sleep_for(std::chrono::microseconds(delays[1 - first] - delays[first]));
        ::kill(savers[1 - first].first, SIGKILL);
        std::optional<std::uint64_t> last_complete[kSavers];
        for (int saver = 0; saver < kSavers; ++saver) {
            const auto [pid, reports] = savers[saver];
            last_complete[saver] = read_reports(reports, figures.saves);
            ::close(reports);
            int status = 0;
            ::waitpid(pid, &status, 0);
            if (!WIFSIGNALED(status)) ++figures.failed_saves;
        }
        ++figures.kills;

        // What the kill left, before anything saves again.
        const auto temporary_files_left = [&] {
            return stray_files(synced, {"colors.json"}) + stray_files(dir, {"state.json", "synced"}) > 0;
        };
        if (temporary_files_left()) ++figures.leftovers_after_kill;
        struct stat status_of_target {};
        if (!fs::is_symlink(path) || ::stat(target.c_str(), &status_of_target) != 0 ||
            (status_of_target.st_mode & 07777) != kFileMode) {
            ++figures.changed_mode_or_link;
        }
        Store loaded = load_store(path, uid_random);
        const bool whole = !loaded.unreadable_file_on_disk &&
                           loaded.history.size() == std::min<std::uint64_t>(loaded.next_id, kHistoryLimit) &&
                           (loaded.history.empty() || loaded.history.front().id == loaded.next_id);
        // Whose save the file holds: the saver whose number the newest entry
        // bears, or nobody's (-1) when it still holds what they loaded.
        const bool changed = start && loaded.next_id != *start;
        const int writer = changed && !loaded.history.empty() ? loaded.history.front().color.g : -1;
        std::uint64_t required = start.value_or(0);
        for (int saver = 0; saver < kSavers; ++saver) {
            // A complete save of a saver can only be replaced by the other's.
            if (last_complete[saver] && (writer < 0 || writer == saver)) {
                required = std::max(required, *last_complete[saver]);
            }
        }
        if (!whole || (changed && writer < 0)) {
            ++figures.unreadable;
        } else if (loaded.next_id < required) {
            ++figures.losses;
            std::printf("loss after kill %d: the file holds save %llu of saver %d, saves %llu and %llu were complete\n",
                        round, static_cast<unsigned long long>(loaded.next_id), writer,
                        static_cast<unsigned long long>(last_complete[0].value_or(0)),
                        static_cast<unsigned long long>(last_complete[1].value_or(0)));
        }

        // The next start saves: no temporary file may stay after it.
        if (!save_store(loaded).ok()) ++figures.failed_saves;
        if (temporary_files_left()) ++figures.leftovers_after_next_save;
    }
    fs::remove_all(dir);

    std::printf("rounds (two savers killed in each): %d\nsaves completed: %llu\nlosses: %d\nunreadable or inconsistent files: %d\n"
                "rounds that left a temporary file: %d\ntemporary files left after the next save: %d\n"
                "permission bits or link changed: %d\nfailed saves: %d\n",
                figures.kills, static_cast<unsigned long long>(figures.saves), figures.losses,
                figures.unreadable, figures.leftovers_after_kill, figures.leftovers_after_next_save,
                figures.changed_mode_or_link, figures.failed_saves);
    const bool sound = figures.losses == 0 && figures.unreadable == 0 && figures.leftovers_after_next_save == 0 &&
                       figures.changed_mode_or_link == 0 && figures.failed_saves == 0;
    std::printf("%s\n", sound ? "sound" : "FAULTS FOUND");
    return sound ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--save") == 0) {
        return run_saver(argv[2], static_cast<std::uint8_t>(std::strtol(argv[3], nullptr, 10)));
    }
    int kills = 300;
    unsigned seed = std::random_device{}();
    int most_delay_ms = 10;
    for (int i = 1; i < argc; i += 2) {
        const std::string option = argv[i];
        const long value = i + 1 < argc ? std::strtol(argv[i + 1], nullptr, 10) : -1;
        if (option == "--kills" && value > 0) {
            kills = static_cast<int>(value);
        } else if (option == "--seed" && value >= 0) {
            seed = static_cast<unsigned>(value);
        } else if (option == "--most-delay-ms" && value > 0) {
            most_delay_ms = static_cast<int>(value);
        } else {
            std::fprintf(stderr, "usage: %s [--kills N] [--seed S] [--most-delay-ms D]\n", argv[0]);
            return 2;
        }
    }
    std::printf("seed: %u\n", seed);
    return run_driver(kills, seed, most_delay_ms);
}

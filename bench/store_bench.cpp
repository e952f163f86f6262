// Loading the state file at start-up and saving it after every change.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "fakes/fake_platform.hpp"
#include "model/store.hpp"
#include "temp_dir.hpp"

namespace {

using namespace zivq;
namespace fs = std::filesystem;

// Pushes ids from `entries` down to 1, so history starts with the highest id; zero entries gives
// an empty history.
Store store_of(std::size_t entries, const fs::path& path) {
    Store store;
    for (std::uint64_t id = entries; id >= 1; --id) {
        // Keeps the low 8 bits: with 500 entries, id 256 gives 0 and id 300 gives 44.
        const auto shade = static_cast<std::uint8_t>(id);
        store.history.push_back(
            Entry{id, {shade, 128, 7}, 1700000000000 + id, "2b1f6c1e-8a0e-4f3a-9b1c-0d2e3f4a5b6c", id % 2 == 0});
    }
    // Set to the highest id handed out.
    store.next_id = entries;
    store.path = path;
    return store;
}

// The file is written once before timing, so each iteration measures only load_store reading the
// same 500 entries.
void BM_LoadStore500(benchmark::State& run) {
    const fs::path dir = make_temp_dir();
    Store written = store_of(500, dir / "state.json");
    if (!save_store(written).ok()) std::abort();
    testing::FakeRandom random;
    for (auto _ : run) {
        Store loaded = load_store(dir / "state.json", random);
        // A load that drops entries aborts the run.
        if (loaded.history.size() != 500) std::abort();
        benchmark::DoNotOptimize(loaded);
    }
    // Cleaned up only after timing ends.
    fs::remove_all(dir);
}
BENCHMARK(BM_LoadStore500)->Unit(benchmark::kMicrosecond);

// Each iteration rewrites the same 200-entry file whole.
void BM_SaveStore200(benchmark::State& run) {
    const fs::path dir = make_temp_dir();
    Store store = store_of(200, dir / "state.json");
    for (auto _ : run) {
        if (!save_store(store).ok()) std::abort();
    }
    fs::remove_all(dir);
}
BENCHMARK(BM_SaveStore200)->Unit(benchmark::kMicrosecond);

}  // namespace

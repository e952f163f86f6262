// The view is rebuilt and written out whole for every change and every get_view.
#include <benchmark/benchmark.h>

#include <memory>

#include "fakes/fake_platform.hpp"
#include "model/view.hpp"

namespace {

using namespace zivq;

// Signed out, 200 entries, half of them waiting.
std::unique_ptr<AppState> state_with_200_entries(const testing::FakeServices& services) {
    // The store starts empty and is filled below under its lock.
    auto state = std::make_unique<AppState>(Store{}, true, services.services(), Endpoints{});
    // The guard lives until the function returns, so every push happens under the store lock.
    auto store = state->store.lock();
    for (std::uint64_t id = 200; id >= 1; --id) {
        const auto shade = static_cast<std::uint8_t>(id);
        // Red is the shade and green its complement, e.g. id 200 gives {200, 55, 77}; ids 256 and
        // above would wrap, but only 200 are made.
        store->history.push_back(Entry{id, {shade, static_cast<std::uint8_t>(255 - shade), 77}, 1700000000000 + id,
                                       "2b1f6c1e-8a0e-4f3a-9b1c-0d2e3f4a5b6c", id % 2 == 0});
    }
    return state;
}

// Times the whole per-change path, which the next two benchmarks split into its halves.
void BM_BuildViewAndJson(benchmark::State& run) {
    testing::FakeServices services;
    auto state = state_with_200_entries(services);
    for (auto _ : run) {
        auto json = view_to_json(build_view(*state));
        benchmark::DoNotOptimize(json);
    }
}
BENCHMARK(BM_BuildViewAndJson)->Unit(benchmark::kMicrosecond);

// Only the rebuild from AppState is timed here.
void BM_BuildView(benchmark::State& run) {
    testing::FakeServices services;
    auto state = state_with_200_entries(services);
    for (auto _ : run) {
        View view = build_view(*state);
        benchmark::DoNotOptimize(view);
    }
}
BENCHMARK(BM_BuildView)->Unit(benchmark::kMicrosecond);

void BM_ViewToJson(benchmark::State& run) {
    testing::FakeServices services;
    // The AppState temporary ends with this statement, so the timed loop works on the built View
    // alone.
    const View view = build_view(*state_with_200_entries(services));
    for (auto _ : run) {
        auto json = view_to_json(view);
        benchmark::DoNotOptimize(json);
    }
}
BENCHMARK(BM_ViewToJson)->Unit(benchmark::kMicrosecond);

}  // namespace

// The three readers of outside JSON (the state file, the token endpoint's
// answer, the ID token's claims) on texts that give many keys twice:
// 200,000 distinct keys, each given twice, make a text of about 4 MB.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <variant>

#include "account/session.hpp"
#include "base/base64url.hpp"
#include "cloud/tokens.hpp"
#include "fakes/fake_platform.hpp"
#include "model/store.hpp"
#include "support/json_texts.hpp"
#include "temp_dir.hpp"

namespace {

using namespace zivq;
namespace fs = std::filesystem;

// An object of the given leading members and then the repeated keys.
std::string object_with_repeated_keys(const std::string& leading, std::size_t keys) {
    // The leading text must hold at least one member, since a comma always follows it; the leading
    // members come before every repeated one.
    return "{" + leading + "," + testing::repeated_members(keys) + "}";
}

// The state file is written once before timing, so each iteration's load includes reading about 4
// MB from disk at the larger argument.
void BM_StateFileRepeatedKeys(benchmark::State& run) {
    const fs::path dir = make_temp_dir();
    const std::string text =
        object_with_repeated_keys(R"("format":"rgb")", static_cast<std::size_t>(run.range(0)));
    std::ofstream(dir / "state.json", std::ios::binary) << text;
    testing::FakeRandom random;
    for (auto _ : run) {
        Store loaded = load_store(dir / "state.json", random);
        // The check confirms that the leading "format" member still decides the result despite the
        // repeated keys that follow it.
        if (loaded.unreadable_file_on_disk || loaded.format != Format::Rgb) std::abort();
        benchmark::DoNotOptimize(loaded);
    }
    // Recording the input size lets the 50,000 and 200,000 runs be compared per byte.
    run.counters["bytes"] = static_cast<double>(text.size());
    fs::remove_all(dir);
}
BENCHMARK(BM_StateFileRepeatedKeys)->Arg(50'000)->Arg(200'000)->Unit(benchmark::kMillisecond);

void BM_TokenAnswerRepeatedKeys(benchmark::State& run) {
    const std::string body = object_with_repeated_keys(R"("access_token":"at","id_token":"it","expires_in":1)",
                                                       static_cast<std::size_t>(run.range(0)));
    for (auto _ : run) {
        // Only the Tokens alternative counts as a successful parse; anything else aborts the run.
        auto tokens = parse_tokens(body);
        if (!std::holds_alternative<Tokens>(tokens)) std::abort();
        benchmark::DoNotOptimize(tokens);
    }
    run.counters["bytes"] = static_cast<double>(body.size());
}
BENCHMARK(BM_TokenAnswerRepeatedKeys)->Arg(50'000)->Arg(200'000)->Unit(benchmark::kMillisecond);

void BM_IdTokenClaimsRepeatedKeys(benchmark::State& run) {
    const std::string claims =
        object_with_repeated_keys(R"("email":"ann@example.com")", static_cast<std::size_t>(run.range(0)));
    // The claims travel base64url-encoded as the middle of three dot-separated parts; the outer
    // two parts are fixed text.
    const std::string id_token = "hdr." + base64url_encode(claims) + ".sig";
    for (auto _ : run) {
        auto email = email_from_id_token(id_token);
        if (email != "ann@example.com") std::abort();
        benchmark::DoNotOptimize(email);
    }
    // This counts the claims' size, not the encoded token, which is about a third longer.
    run.counters["bytes"] = static_cast<double>(claims.size());
}
BENCHMARK(BM_IdTokenClaimsRepeatedKeys)->Arg(50'000)->Arg(200'000)->Unit(benchmark::kMillisecond);

}  // namespace

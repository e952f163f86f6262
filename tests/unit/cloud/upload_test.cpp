/*
 * Checks the JSON that upload_body builds for a batch of colours, and how upload_colors turns a
 * server's reply into an UploadOutcome. The upload_colors tests run it against a local CloudApi,
 * which accepts one token and records each request, or against a RawStandIn, which sends a fixed
 * raw reply. Each test then checks the recorded request as well as the outcome.
 */
#include <gtest/gtest.h>

#include "broken_answers.hpp"
#include "cloud/upload.hpp"
#include "local_ports.hpp"
#include "support/stand_in_servers.hpp"

namespace zivq {
namespace {

using zivq::testing::Answer;
using zivq::testing::CloudApi;
using zivq::testing::RawStandIn;

// The second entry puts each field at its edge: channels 0 and 255, and pickedAt at the largest
// 64-bit unsigned value, which must be written in full digits.
const std::vector<ColorUpload> kBatch = {
    {"0f8fad5b-d9cb-469f-a165-70867728950e", 1, 2, 3, 1'700'000'000'123},
    {"7c9e6679-7425-40de-944b-e07fc1f90ae7", 255, 0, 128, 18'446'744'073'709'551'615u},
};

// Members come out in sorted key order (b, g, id, pickedAt, r) with no spaces, and the uid is
// written under the key id.
TEST(UploadBody, CompactWithMembersInOrderAndTheUidAsId) {
    EXPECT_EQ(upload_body(kBatch),
              R"({"colors":[{"b":3,"g":2,"id":"0f8fad5b-d9cb-469f-a165-70867728950e","pickedAt":1700000000123,"r":1},)"
              R"({"b":128,"g":0,"id":"7c9e6679-7425-40de-944b-e07fc1f90ae7","pickedAt":18446744073709551615,"r":255}]})");
}

TEST(UploadBody, UidIsWrittenWithJsonEscapes) {
    ColorUpload odd{"a\"b\\c\n", 0, 0, 0, 0};
    EXPECT_EQ(upload_body({odd}), R"({"colors":[{"b":0,"g":0,"id":"a\"b\\c\n","pickedAt":0,"r":0}]})");
}

class UploadTest : public ::testing::Test {
protected:
    CloudApi api;
    // Only the third endpoint points at the server; the tests rely on the upload using that one
    // alone.
    Endpoints endpoints{"", "", api.base_url(), ""};
    // Every test starts with good-token accepted, so any other token is one the server does not
    // know.
    void SetUp() override { api.accept_token("good-token"); }
};

TEST_F(UploadTest, SendsBearerTokenAndJsonBody) {
    EXPECT_EQ(upload_colors(endpoints, kBatch, "good-token"), UploadOutcome::Saved);
    auto requests = api.requests("POST", "/colors");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer good-token");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].body, upload_body(kBatch));
    ASSERT_EQ(api.received_colors().size(), 2u);
    EXPECT_EQ(api.received_colors()[1]["id"], kBatch[1].id);
}

TEST_F(UploadTest, OutcomeFollowsTheStatus) {
    struct Case {
        int status;
        UploadOutcome outcome;
    };
    // 2xx replies and 307 count as saved, 401 and 403 end the session, and every other status here
    // is unreachable.
    for (auto c : {Case{200, UploadOutcome::Saved}, Case{201, UploadOutcome::Saved}, Case{204, UploadOutcome::Saved},
                   Case{307, UploadOutcome::Saved}, Case{401, UploadOutcome::SessionEnded},
                   Case{403, UploadOutcome::SessionEnded}, Case{400, UploadOutcome::Unreachable},
                   Case{404, UploadOutcome::Unreachable}, Case{429, UploadOutcome::Unreachable},
                   Case{500, UploadOutcome::Unreachable}}) {
        api.set_answer("POST", "/colors", Answer{c.status, "{}", "application/json", {}, {}});
        EXPECT_EQ(upload_colors(endpoints, kBatch, "good-token"), c.outcome) << c.status;
    }
}

// For each status, every broken reply must still give that status's outcome within kDecidedWithin,
// so what comes after the header block cannot hold the call up.
TEST(UploadAnswerBodies, TheStatusDecidesWhateverFollowsItsHeaderBlock) {
    struct Case {
        int status;
        UploadOutcome outcome;
    };
    for (auto c : {Case{200, UploadOutcome::Saved}, Case{201, UploadOutcome::Saved},
                   Case{401, UploadOutcome::SessionEnded}, Case{403, UploadOutcome::SessionEnded},
                   Case{400, UploadOutcome::Unreachable}, Case{500, UploadOutcome::Unreachable}}) {
        for (const auto& broken : zivq::testing::broken_answers(c.status)) {
            const std::string label = std::to_string(c.status) + ", " + broken.name;
            RawStandIn api(broken.reply, broken.after);
            const auto started = std::chrono::steady_clock::now();
            EXPECT_EQ(upload_colors(Endpoints{"", "", api.base_url(), ""}, kBatch, "good-token"), c.outcome) << label;
            EXPECT_LT(std::chrono::steady_clock::now() - started, zivq::testing::kDecidedWithin) << label;
            ASSERT_EQ(api.requests().size(), 1u) << label;
            // The raw request also holds the request line and headers, so the test only looks for
            // the body inside it.
            EXPECT_NE(api.requests()[0].find(upload_body(kBatch)), std::string::npos) << label;
        }
    }
}

TEST_F(UploadTest, UnknownTokenEndsTheSessionAndNoServiceIsUnreachable) {
    EXPECT_EQ(upload_colors(endpoints, kBatch, "stale-token"), UploadOutcome::SessionEnded);
    Endpoints nowhere{"", "", zivq::testing::refused_url(), ""};
    EXPECT_EQ(upload_colors(nowhere, kBatch, "good-token"), UploadOutcome::Unreachable);
}

}  // namespace
}  // namespace zivq

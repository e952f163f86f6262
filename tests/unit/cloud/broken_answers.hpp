#pragma once
// Answers whose header block is whole but whose body goes wrong, in each of
// the ways a transfer can go wrong after the status is known.
#include <chrono>
#include <string>
#include <vector>

#include "support/raw_stand_in.hpp"

namespace zivq::testing {

struct BrokenAnswer {
    std::string name;
    std::string reply;
    RawStandIn::AfterReply after;
};

inline std::vector<BrokenAnswer> broken_answers(int status) {
    using After = RawStandIn::AfterReply;
    const std::string json = "Content-Type: application/json\r\n";
    return {
        {"body cut short", RawStandIn::reply(status, json, 100, R"({"err)"), After::Close},
        {"body said to be gzip but is not",
         RawStandIn::reply(status, json + "Content-Encoding: gzip\r\n", 16, R"({"error":"nope"})"), After::Close},
        {"body that never ends", RawStandIn::reply(status, json, 100'000, R"({"error":)"), After::KeepOpen},
        {"interim answer, then a body cut short",
         "HTTP/1.1 103 Early Hints\r\nLink: </style.css>; rel=preload\r\n\r\n" +
             RawStandIn::reply(status, json, 100, R"({"err)"),
         After::Close},
    };
}

// Far below the requests' 20-second limit: an outcome decided by the status
// waits for nothing after the header block.
inline constexpr std::chrono::seconds kDecidedWithin{10};

}  // namespace zivq::testing

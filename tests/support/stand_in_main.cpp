// zivq-stand-ins: the stand-in sign-in service and cloud API on fixed
// loopback ports, for end-to-end tests. Every request is appended to the log
// file as one JSON line; the cloud API accepts the access tokens that the
// sign-in service issued. Runs until SIGINT or SIGTERM. A refresh token
// given with --refresh-token is one the sign-in service accepts from the start.
//
//   zivq-stand-ins --sign-in-port N --api-port N --client-id ID --log FILE [--email ADDRESS]
//                  [--refresh-token TOKEN]
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "support/stand_in_servers.hpp"

namespace {

using zivq::testing::RecordedRequest;

struct Options {
    int sign_in_port = 0;
    int api_port = 0;
    std::string client_id;
    std::string log_path;
    std::optional<std::string> email;
    std::optional<std::string> refresh_token;
};

std::optional<Options> parse_options(int argc, char** argv) {
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string name = argv[i];
        std::string value = argv[i + 1];
        if (name == "--sign-in-port") {
            options.sign_in_port = std::atoi(value.c_str());
        } else if (name == "--api-port") {
            options.api_port = std::atoi(value.c_str());
        } else if (name == "--client-id") {
            options.client_id = value;
        } else if (name == "--log") {
            options.log_path = value;
        } else if (name == "--email") {
            options.email = value;
        } else if (name == "--refresh-token") {
            options.refresh_token = value;
        } else {
            return std::nullopt;
        }
    }
    if (argc % 2 == 0 || options.sign_in_port <= 0 || options.api_port <= 0 || options.client_id.empty() ||
        options.log_path.empty()) {
        return std::nullopt;
    }
    return options;
}

class RequestLog {
public:
    explicit RequestLog(const std::string& path) : file_(path, std::ios::app) {}
    bool is_open() const { return file_.is_open(); }

    void write(const char* service, const RecordedRequest& request) {
        nlohmann::json headers = nlohmann::json::object();
        for (const auto& [name, value] : request.headers) headers[name] = value;
        nlohmann::json line = {{"service", service},       {"method", request.method},
                               {"path", request.path},     {"target", request.target},
                               {"headers", headers},       {"body", request.body}};
        std::lock_guard lock(mutex_);
        file_ << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
        file_.flush();
    }

private:
    std::mutex mutex_;
    std::ofstream file_;
};

}  // namespace

int main(int argc, char** argv) {
    auto options = parse_options(argc, argv);
    if (!options) {
        std::fprintf(stderr,
                     "usage: %s --sign-in-port N --api-port N --client-id ID --log FILE [--email ADDRESS]"
                     " [--refresh-token TOKEN]\n",
                     argv[0]);
        return 2;
    }
    RequestLog log(options->log_path);
    if (!log.is_open()) {
        std::fprintf(stderr, "cannot open %s\n", options->log_path.c_str());
        return 1;
    }

    // Block the stop signals before the servers start their threads, so that
    // only sigwait below receives them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    // The API outlives the sign-in service, which hands it the tokens it issues.
    zivq::testing::CloudApi api(options->api_port);
    zivq::testing::SignInService sign_in(options->client_id, options->sign_in_port);
    if (sign_in.port() == 0 || api.port() == 0) {
        std::fprintf(stderr, "cannot listen on 127.0.0.1 ports %d and %d\n", options->sign_in_port,
                     options->api_port);
        return 1;
    }
    if (options->email) sign_in.set_email(options->email);
    if (options->refresh_token) sign_in.add_refresh_token(*options->refresh_token);
    sign_in.set_token_listener([&api](const std::string& token) { api.accept_token(token); });
    sign_in.set_observer([&log](const RecordedRequest& request) { log.write("sign-in", request); });
    api.set_observer([&log](const RecordedRequest& request) { log.write("api", request); });

    std::printf("ready\n");
    std::fflush(stdout);
    int received = 0;
    sigwait(&stop_signals, &received);
    return 0;
}

#pragma once
// The sign-in listener's port (47821) is fixed. Tests that run the sign-in
// flow hold a SignInPortTurn for as long as the flow may listen, so that test
// programs running at the same time (ctest -j) take turns instead of finding
// the port in use.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace zivq::testing {

class SignInPortTurn {
public:
    SignInPortTurn() : fd_(::open("/tmp/zivq-test-sign-in-port.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666)) {
        if (fd_ >= 0) ::flock(fd_, LOCK_EX);
        // A program that does not take turns may still hold the port for a while.
        for (int tries = 0; tries < 600 && !port_free(); ++tries) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    ~SignInPortTurn() {
        if (fd_ >= 0) ::close(fd_);
    }
    SignInPortTurn(const SignInPortTurn&) = delete;
    SignInPortTurn& operator=(const SignInPortTurn&) = delete;

    static constexpr std::uint16_t kPort = 47821;

private:
    // Whether a listener could be opened on the port the way the flow opens it.
    static bool port_free() {
        int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int reuse = 1;
        ::setsockopt(probe, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(kPort);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool free = ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(probe, 1) == 0;
        ::close(probe);
        return free;
    }

    int fd_;
};

}  // namespace zivq::testing

#pragma once
// The sign-in listener's port (47821) is fixed. Tests that run the sign-in
// flow hold a SignInPortTurn for as long as the flow may listen, so that test
// programs running at the same time (ctest -j) take turns instead of finding
// the port in use.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace zivq::testing {

class SignInPortTurn {
public:
    SignInPortTurn() : fd_(::open("/tmp/zivq-test-sign-in-port.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666)) {
        if (fd_ >= 0) ::flock(fd_, LOCK_EX);
    }
    ~SignInPortTurn() {
        if (fd_ >= 0) ::close(fd_);
    }
    SignInPortTurn(const SignInPortTurn&) = delete;
    SignInPortTurn& operator=(const SignInPortTurn&) = delete;

private:
    int fd_;
};

}  // namespace zivq::testing

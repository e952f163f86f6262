/*
 * Fills buffers from the kernel through getrandom. It loops because a call may return fewer bytes
 * than asked for or be interrupted by a signal, and any other error ends the fill with its text.
 */
#include <sys/random.h>

#include <cerrno>

#include "base/system_error.hpp"
#include "platform/linux/linux_services.hpp"

namespace zivq::platform {
namespace {

class SystemRandom final : public RandomSource {
public:
    Status fill(std::span<std::uint8_t> bytes) override {
        std::size_t done = 0;
        while (done < bytes.size()) {
            // Flags 0 reads the urandom source, and it blocks only until that source is first
            // seeded.
            const ssize_t got = getrandom(bytes.data() + done, bytes.size() - done, 0);
            if (got < 0) {
                if (errno == EINTR) continue;
                return fail(system_error_text(errno));
            }
            done += static_cast<std::size_t>(got);
        }
        return success();
    }
};

}  // namespace

std::shared_ptr<RandomSource> make_system_random() { return std::make_shared<SystemRandom>(); }

}  // namespace zivq::platform

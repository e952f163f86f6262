#pragma once
// Platform interfaces the core uses, bundled so that tests can hand in fakes;
// linux/ implements them.
#include <memory>

#include "platform/clock.hpp"
#include "platform/color_sampler.hpp"
#include "platform/random_source.hpp"
#include "platform/secret_store.hpp"

namespace zivq::platform {

struct Services {
    std::shared_ptr<ColorSampler> sampler;
    std::shared_ptr<SecretStore> secrets;
    std::shared_ptr<Clock> clock;
    std::shared_ptr<RandomSource> random;
};

}  // namespace zivq::platform

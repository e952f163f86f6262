#pragma once
// The colour pick: sampler once at a time, then entry, clipboard, view, upload.
#include <cstdint>
#include <optional>

#include "platform/color_sampler.hpp"
#include "shell/app.hpp"

namespace zivq {

void start_sampler(const shell::AppHandle& app);
void show_sampler(const shell::AppHandle& app);
void on_color_selected(const shell::AppHandle& app, std::optional<platform::SampledColor> color);
// Limit to 0..1, scale to 255, round half away from zero; NaN gives 0.
std::uint8_t component_to_byte(double component);

}  // namespace zivq

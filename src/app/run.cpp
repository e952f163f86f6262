// Wires the program's closures into the desktop shell and runs it.
#include "app/run.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "config/app_config.hpp"
#include "config/embedded_assets.hpp"
#include "app/commands.hpp"
#include "app/events.hpp"
#include "app/setup.hpp"
#include "platform/linux/linux_services.hpp"
#include "shell/builder.hpp"

namespace zivq {
namespace {

constexpr std::size_t kConfigStackSize = 8 * 1024 * 1024;
constexpr int kBuildFailureStatus = 101;

struct ConfigJob {
    shell::AssetTable assets;
    std::optional<shell::AppContext> context;
};

// The application context is built on a thread of its own with a large stack.
shell::AppContext build_context_on_own_thread(shell::AssetTable assets) {
    ConfigJob job{std::move(assets), std::nullopt};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kConfigStackSize);
    pthread_t thread;
    const int created = pthread_create(
        &thread, &attributes,
        [](void* data) -> void* {
            auto* job = static_cast<ConfigJob*>(data);
            job->context = config::build_app_config(job->assets);
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attributes);
    if (created != 0) {
        std::fprintf(stderr, "could not start the thread that builds the configuration\n");
        std::abort();
    }
    pthread_join(thread, nullptr);
    if (!job.context) {
        std::fprintf(stderr, "could not build the application configuration\n");
        std::exit(kBuildFailureStatus);
    }
    return std::move(*job.context);
}

}  // namespace

int run() {
    shell::Builder builder;
    builder.clipboard()
        .opener()
        .global_shortcut(on_shortcut)
        .on_window_event(on_window_close)
        .invoke_handler(handle_command);

    shell::AppContext context = build_context_on_own_thread(config::embedded_assets());
    const shell::Icon tray_image = context.default_icon;
    // Platform services are made inside setup, once the display is open.
    // Kept here too: a pick still open when the event loop ends is withdrawn.
    std::shared_ptr<platform::ColorSampler> sampler;
    builder.setup([tray_image, &sampler](const shell::AppHandle& app) {
        sampler = platform::make_color_sampler(platform::desktop_session());
        platform::Services services{sampler, platform::make_secret_store(),
                                    platform::make_system_clock(), platform::make_system_random()};
        return setup_app(app, SetupInputs{std::move(services), compiled_endpoints(), tray_image});
    });

    Result<std::unique_ptr<shell::BuiltApp>> app = builder.build(std::move(context));
    if (!app) {
        std::fprintf(stderr, "error while building Color ZIVQ: %s\n", app.error().c_str());
        return kBuildFailureStatus;
    }
    const int status = (*app)->run(on_app_event);
    if (sampler) sampler->close();
    return status;
}

}  // namespace zivq

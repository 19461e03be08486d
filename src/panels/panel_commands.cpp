#include "panels/panel_commands.hpp"

#include <pthread.h>

#include <memory>

namespace tarsel::panels {

std::vector<std::string> bar_panel_arguments(const std::string& output_name) {
    return {
        "+kitten", "panel", "--edge=top", "--layer=top", "--lines=1", "--focus-policy=not-allowed",
        "--app-id=tarsel", "--output-name", output_name, "-o", "window_padding_width=0",
        "tarsel", "--bar", "--monitor", output_name,
    };
}

std::vector<std::string> power_menu_panel_arguments(const std::string& output_name) {
    return {
        "+kitten", "panel", "--edge=center-sized", "--layer=overlay", "--lines=9", "--columns=34",
        "--focus-policy=exclusive", "--app-id=tarsel-power", "--output-name", output_name,
        "tarsel", "--power-menu",
    };
}

Result<process::ChildProcess> start_bar_panel(const std::string& output_name) {
    return process::start_background("kitty", bar_panel_arguments(output_name), process::Lifetime::ends_with_parent);
}

namespace {

// Body of a power-menu waiter: owns the panel's handle and reaps the panel
// when it closes, so no defunct process is left behind.
void* wait_for_power_menu(void* argument) {
    const std::unique_ptr<process::ChildProcess> child(static_cast<process::ChildProcess*>(argument));
    (void)process::wait_child(*child);
    return nullptr;
}

}  // namespace

Result<void> start_power_menu_panel(const std::string& output_name) {
    // A menu left without its bar would have no one to close it for.
    auto started = process::start_background("kitty", power_menu_panel_arguments(output_name),
                                             process::Lifetime::ends_with_parent);
    if (!started) return {};  // no kitty: the power button just does nothing
    auto child = std::make_unique<process::ChildProcess>(std::move(*started));
    pthread_t thread;
    const int result = ::pthread_create(&thread, nullptr, wait_for_power_menu, child.get());
    if (result != 0) return std::unexpected(Error::thread_creation(result));
    child.release();  // the thread owns it now
    ::pthread_detach(thread);
    return {};
}

}  // namespace tarsel::panels

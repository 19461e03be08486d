// The required floor's reading of the answers and its theme look. The least
// a bar of this design may do, not what tarsel does: the answers are read
// with simdjson's On-Demand walk taking only the members it needs, where
// the bar must also check every member it skips and refuse duplicates, and
// nothing is drawn from what was read (the frame stays the floor loop's).
// So tarsel's ratio to this loop is an upper bound of what its own way of
// doing the required work costs.
#include "required_work.h"

#include <fcntl.h>
#include <simdjson.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/environment.hpp"
#include "theme/theme_folder.hpp"

namespace {

using Clock = std::chrono::steady_clock;

simdjson::ondemand::parser& parser() {
    static simdjson::ondemand::parser reader;
    return reader;
}

}  // namespace

extern "C" void required_theme_look(void) {
    // The bar's own list, so that the two look in the same places in the
    // same order.
    static const std::vector<std::string> files = tarsel::theme::theme_files(
        tarsel::theme::theme_folders(tarsel::environment_value("XDG_CONFIG_HOME"), tarsel::environment_value("HOME")));
    static Clock::time_point last_look = Clock::now() - std::chrono::seconds(1);
    const Clock::time_point now = Clock::now();
    if (now - last_look < std::chrono::seconds(1)) return;
    last_look = now;
    for (const std::string& file : files) {
        const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        char bytes[4096];
        while (read(fd, bytes, sizeof bytes) > 0) {
        }
        close(fd);
        return;
    }
}

extern "C" long required_active_workspace(const char* json, size_t length, size_t capacity, const char* output) {
    simdjson::ondemand::document document;
    simdjson::ondemand::array monitors;
    if (parser().iterate(json, length, capacity).get(document) != simdjson::SUCCESS ||
        document.get_array().get(monitors) != simdjson::SUCCESS)
        return -1;
    long active = -1;
    for (auto monitor : monitors) {
        simdjson::ondemand::object fields;
        std::string_view name;
        std::int64_t id = 0;
        if (monitor.get_object().get(fields) != simdjson::SUCCESS ||
            fields["name"].get_string().get(name) != simdjson::SUCCESS)
            return -1;
        if (name == output && active < 0 && fields["activeWorkspace"]["id"].get_int64().get(id) == simdjson::SUCCESS)
            active = static_cast<long>(id);
    }
    return active;
}

extern "C" long required_output_workspaces(const char* json, size_t length, size_t capacity, const char* output) {
    static std::vector<std::pair<std::int64_t, std::string>> kept;
    kept.clear();
    simdjson::ondemand::document document;
    simdjson::ondemand::array workspaces;
    if (parser().iterate(json, length, capacity).get(document) != simdjson::SUCCESS ||
        document.get_array().get(workspaces) != simdjson::SUCCESS)
        return -1;
    for (auto workspace : workspaces) {
        simdjson::ondemand::object fields;
        std::int64_t id = 0;
        std::string_view name, monitor;
        if (workspace.get_object().get(fields) != simdjson::SUCCESS ||
            fields["id"].get_int64().get(id) != simdjson::SUCCESS ||
            fields["name"].get_string().get(name) != simdjson::SUCCESS ||
            fields["monitor"].get_string().get(monitor) != simdjson::SUCCESS)
            return -1;
        if (monitor == output && id > 0) kept.emplace_back(id, std::string(name));
    }
    return static_cast<long>(kept.size());
}

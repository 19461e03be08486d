#pragma once

// Helpers shared by the supervisor's tests: a stand-in kitty that records
// which output each panel was started for and under which process id, and
// looks at processes through /proc.

#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/standins.hpp"
#include "support/temp_dir.hpp"

namespace tarsel::supervisor_testing {

using namespace std::chrono_literals;

// One started stand-in panel, as it recorded itself.
struct StartedPanel {
    pid_t pid = 0;
    std::vector<std::string> arguments;
    std::string output_name;  // its 9th argument
};

inline std::filesystem::path started_panels_file(const testing::StandIns& standins) {
    return standins.file("kitty.pids");
}

// The stand-in kitty appends one line to kitty.pids: its process id and its
// arguments, joined by 0x1F and written with a single printf, so that panels
// started at the same moment never mix their lines. Then it sleeps until
// killed. It ignores SIGTERM (an ignored signal stays ignored across exec),
// so only SIGKILL stops it, as the supervisor is meant to send.
inline void add_kitty(testing::StandIns& standins) {
    standins.add("kitty",
                 "separator=$(printf '\\037'); record=$$\n"
                 "for argument in \"$@\"; do record=\"$record$separator$argument\"; done\n"
                 "printf '%s\\n' \"$record\" >> '" +
                     started_panels_file(standins).string() +
                     "'\n"
                     "trap '' TERM\n"
                     "exec sleep 1000");
}

inline std::vector<StartedPanel> started_panels(const testing::StandIns& standins) {
    std::vector<StartedPanel> panels;
    std::istringstream lines(testing::read_file(started_panels_file(standins)));
    std::string line;
    while (std::getline(lines, line)) {
        const std::vector<std::string> fields = testing::split_logged_line(line);
        if (fields.empty()) continue;
        StartedPanel panel;
        panel.pid = static_cast<pid_t>(std::stoi(fields.front()));
        panel.arguments.assign(fields.begin() + 1, fields.end());
        if (panel.arguments.size() >= 9) panel.output_name = panel.arguments[8];
        panels.push_back(std::move(panel));
    }
    return panels;
}

inline std::vector<std::vector<std::string>> arguments_of(const std::vector<StartedPanel>& panels) {
    std::vector<std::vector<std::string>> result;
    for (const StartedPanel& panel : panels) result.push_back(panel.arguments);
    return result;
}

using testing::eventually;
using testing::process_state;
using testing::ProcessState;

// A panel is started before its stand-in has written its record, so tests
// wait for the records to arrive.
inline std::vector<StartedPanel> wait_for_started_panels(const testing::StandIns& standins, std::size_t count,
                                                         std::chrono::milliseconds timeout = 5s) {
    eventually([&] { return started_panels(standins).size() >= count; }, timeout);
    return started_panels(standins);
}

inline bool is_gone(pid_t pid) { return !process_state(pid).has_value(); }

// The built program by the path the kernel gives for it, links resolved:
// what a supervisor started from it names in its panels.
inline std::string started_binary() { return std::filesystem::canonical(TARSEL_BINARY).string(); }

// The kitty arguments of a bar panel running `program`, written out here
// rather than taken from the code under test so that a wrong word in the
// code shows.
inline std::vector<std::string> bar_panel_words(const std::string& output_name, const std::string& program) {
    return {"+kitten",
            "panel",
            "--edge=top",
            "--layer=top",
            "--lines=1",
            "--focus-policy=not-allowed",
            "--app-id=tarsel",
            "--output-name",
            output_name,
            "-o",
            "window_padding_width=0",
            "-o",
            "confirm_os_window_close=0",
            program,
            "--bar",
            "--monitor",
            output_name};
}

// A hyprctl state listing these outputs, in this order.
inline std::string monitors_state(std::initializer_list<std::string> names) {
    std::string state;
    int workspace = 1;
    for (const std::string& name : names) state += "monitor\t" + name + "\t" + std::to_string(workspace++) + "\n";
    return state;
}

// The desktop every supervisor test starts from: the outputs DP-1 and
// HDMI-A-1, the recording kitty, a PATH of stand-ins only, and a runtime
// folder and Hyprland session of its own, so that the supervisors of one test
// never meet those of another test, or a real one, through the lock.
class SupervisorDesktop : public ::testing::Test {
protected:
    SupervisorDesktop() {
        standins.add_hyprctl(monitors_state({"DP-1", "HDMI-A-1"}));
        add_kitty(standins);
    }

    testing::StandIns standins;
    testing::TempDir runtime;
    testing::ScopedEnvironment path{"PATH", standins.path_value()};
    testing::ScopedEnvironment runtime_folder{"XDG_RUNTIME_DIR", runtime.path().string()};
    testing::ScopedEnvironment session{"HYPRLAND_INSTANCE_SIGNATURE", "supervisor-test"};
    // No display unless a test makes one: a supervisor connected to the
    // host's compositor would end with it, or hold on to it.
    testing::ScopedEnvironment display{"WAYLAND_DISPLAY", std::nullopt};
    testing::ScopedEnvironment display_socket{"WAYLAND_SOCKET", std::nullopt};
};

}  // namespace tarsel::supervisor_testing

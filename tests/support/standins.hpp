#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/processes.hpp"
#include "support/temp_dir.hpp"

namespace tarsel::testing {

// A folder of small stand-in programs (shell scripts) that a test puts first
// on PATH in place of hyprctl, kitty, date, systemctl and the like. Each
// logs its arguments to <folder>/<name>.log, one line per call with the
// arguments separated by a unit separator (0x1F) so that spaces inside an
// argument stay visible.
class StandIns {
public:
    StandIns();

    // A stand-in `name` whose body is the given shell text, run after the
    // arguments were logged.
    void add(const std::string& name, std::string_view body);
    // The shared stand-in hyprctl, driven by a state file (see its header).
    void add_hyprctl(std::string_view state);
    void set_hyprctl_state(std::string_view state);

    // The value for PATH: the stand-ins' folder, then a folder of links to
    // the few base tools the stand-ins themselves use (sh, awk, cat, sleep,
    // mv, ...). Never the host's PATH: a program a test did not stub is not
    // found, whether or not the host has it (a user's machine has kitty).
    std::string path_value() const;
    const std::filesystem::path& folder() const { return bin_; }
    std::filesystem::path file(std::string_view name) const { return dir_ / name; }

    // The logged calls of `name`, each as its list of arguments.
    std::vector<std::vector<std::string>> calls(const std::string& name) const;

private:
    TempDir dir_;
    std::filesystem::path bin_;
};

// The fields of one logged line, split at the unit separator (0x1F); an
// empty line has none.
std::vector<std::string> split_logged_line(std::string_view line);

// Sets PATH (or another variable) for the scope, or with nothing removes
// it, restoring it afterwards.
class ScopedEnvironment {
public:
    ScopedEnvironment(std::string name, const std::optional<std::string>& value);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::string name_;
    bool had_value_ = false;
    std::string old_value_;
};

}  // namespace tarsel::testing

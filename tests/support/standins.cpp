/*
 * Builds executable shell scripts in a temporary folder, reads back the calls they logged, and
 * swaps environment variables for a scope. Each script appends its arguments to a log next to the
 * bin folder before its own body runs, and `calls` splits that log into fields again. A test joins
 * the two halves by putting `path_value` into PATH through `ScopedEnvironment`, so that programs
 * are looked up among the scripts and the linked tools.
 */
#include "support/standins.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace tarsel::testing {

namespace {

// What the stand-in scripts run besides shell built-ins.
constexpr std::string_view base_tools[] = {"sh", "awk", "cat", "sleep", "mv", "rm", "readlink", "kill"};

// Links to the base tools, found in the usual system folders only.
void link_base_tools(const std::filesystem::path& folder) {
    std::filesystem::create_directory(folder);
    for (const std::string_view tool : base_tools) {
        for (const char* system_folder : {"/usr/bin", "/bin", "/usr/local/bin"}) {
            const std::filesystem::path candidate = std::filesystem::path(system_folder) / tool;
            // The first folder with an executable copy wins. The break matters, because a second
            // symlink under the same name would throw. A tool found in none of the folders is
            // skipped silently.
            if (::access(candidate.c_str(), X_OK) == 0) {
                std::filesystem::create_symlink(candidate, folder / tool);
                break;
            }
        }
    }
}

}  // namespace

// `bin_` is derived from `dir_`, so `dir_` has to stay declared first in the class.
StandIns::StandIns() : bin_(dir_.path() / "bin") {
    std::filesystem::create_directory(bin_);
    link_base_tools(dir_.path() / "tools");
}

void StandIns::add(const std::string& name, std::string_view body) {
    const std::filesystem::path log = dir_.path() / (name + ".log");
    std::string script = "#!/bin/sh\n";
    // One line per call, arguments joined by 0x1F, written with a single
    // printf so that a reader never sees half a line.
    script +=
        "logged_separator=$(printf '\\037'); logged_line=; logged_first=1\n"
        "for a in \"$@\"; do if [ $logged_first = 1 ]; then logged_first=0; else "
        "logged_line=\"$logged_line$logged_separator\"; fi; "
        "logged_line=\"$logged_line$a\"; done\n"
        "printf '%s\\n' \"$logged_line\" >> '" +
        log.string() + "'\n";
    // The body comes after the logging lines, so a body that exits, sleeps or replaces the shell
    // with exec has already left its log line.
    script += body;
    script += "\n";
    const std::filesystem::path program = bin_ / name;
    write_file(program, script);
    std::filesystem::permissions(program, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                              std::filesystem::perms::group_exec);
}

void StandIns::add_hyprctl(std::string_view state) {
    set_hyprctl_state(state);
    const std::string body = "TARSEL_HYPRCTL_STATE='" + (dir_.path() / "hyprctl.state").string() +
                             "' exec '" TARSEL_STANDINS_DIR "/hyprctl' \"$@\"";
    add("hyprctl", body);
}

void StandIns::set_hyprctl_state(std::string_view state) { write_file(dir_.path() / "hyprctl.state", state); }

std::string StandIns::path_value() const { return bin_.string() + ":" + (dir_.path() / "tools").string(); }

// `read_file` gives an empty string when there is no log, so a program that was never run has an
// empty list of calls.
std::vector<std::vector<std::string>> StandIns::calls(const std::string& name) const {
    std::vector<std::vector<std::string>> result;
    std::istringstream lines(read_file(dir_.path() / (name + ".log")));
    std::string line;
    while (std::getline(lines, line)) result.push_back(split_logged_line(line));
    return result;
}

std::vector<std::string> split_logged_line(std::string_view line) {
    std::vector<std::string> fields;
    if (line.empty()) return fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = line.find('\x1f', start);
        // At the last field `end` is npos, and substr cuts the oversized count down to what is
        // left. For example "a", 0x1F, 0x1F, "b" gives "a", "" and "b".
        fields.emplace_back(line.substr(start, end - start));
        if (end == std::string_view::npos) return fields;
        start = end + 1;
    }
}

ScopedEnvironment::ScopedEnvironment(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)) {
    // The old value is copied into a string because the pointer from getenv may not survive the
    // setenv below. The flag keeps a variable that was set but empty apart from one that was
    // absent.
    if (const char* old = std::getenv(name_.c_str())) {
        had_value_ = true;
        old_value_ = old;
    }
    if (value)
        ::setenv(name_.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

ScopedEnvironment::~ScopedEnvironment() {
    if (had_value_)
        ::setenv(name_.c_str(), old_value_.c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

}  // namespace tarsel::testing

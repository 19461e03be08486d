#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "compositor/dispatch.hpp"
#include "power_menu/actions.hpp"
#include "process/process.hpp"

namespace tarsel::power_menu {

// The one line the menu shows for a failed command: the first non-blank
// line of its standard error, decoded lossily and trimmed of White_Space,
// or "command failed".
std::string failure_text_from_stderr(std::string_view standard_error);
// The same for the compositor, whose errors arrive on standard output:
// standard error when it has a non-blank line, else standard output.
std::string failure_text_from_answer(std::string_view standard_error, std::string_view standard_output);

// The command_failed error for a program that could not be run to its end:
// one that could not be started (the error's step is FailedStep::start) is
// named with the system's reason alone; a failure after the start (reading
// its output, waiting for it) also names the call that failed, so that it
// does not read as a program that cannot be started.
Error run_failure(const std::string& program, const Error& error);

// Runs a command to its end with its output captured: success, or an
// ErrorKind::command_failed error whose `what` is the failure text. When the
// command could not be run to its end, the text is the program's name and
// the error: "loginctl: No such file or directory (os error 2)" when it
// could not be started, "loginctl: wait for child: ..." when a call after
// the start failed.
Result<void> run_and_report(const std::string& program, process::Arguments arguments);

// Runs an entry: commands through run_and_report, compositor requests
// through the dispatcher, success when a form was accepted. The errors are
// command_failed errors carrying the failure text.
Result<void> run_action(const PowerAction& action, compositor::Dispatcher& dispatcher);

}  // namespace tarsel::power_menu

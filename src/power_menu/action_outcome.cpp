/*
 * Runs a power-menu action and reduces its result to success or a command error carrying a short
 * text. run_action sends a Command through run_and_report and anything else to the dispatcher; on
 * both paths an error from the call itself is worded by run_failure, while a command that ran and
 * failed is described by its own output.
 */
#include "power_menu/action_outcome.hpp"

#include <variant>

#include "base/text.hpp"

namespace tarsel::power_menu {

namespace {

const std::string command_failed = "command failed";

}  // namespace

// Told apart by the error's step, which the process layer sets where the
// start failed, never by the wording of its text.
Error run_failure(const std::string& program, const Error& error) {
    if (error.step == FailedStep::start) return Error::command(program + ": " + os_error_text(error.code));
    return Error::command(program + ": " + describe(error));
}

std::string failure_text_from_stderr(std::string_view standard_error) {
    std::string line = text::first_non_blank_line(standard_error);
    return line.empty() ? command_failed : line;
}

std::string failure_text_from_answer(std::string_view standard_error, std::string_view standard_output) {
    std::string line = text::first_non_blank_line(standard_error);
    // Standard output is consulted only when standard error yields no line, so an answer on both
    // streams is reported from standard error.
    if (line.empty()) line = text::first_non_blank_line(standard_output);
    return line.empty() ? command_failed : line;
}

Result<void> run_and_report(const std::string& program, process::Arguments arguments) {
    auto output = process::run(program, arguments, process::capture_output_and_error);
    if (!output) return std::unexpected(run_failure(program, output.error()));
    // Having an output means the program ran, not that it succeeded; the exit status decides that.
    if (output->status.success()) return {};
    return std::unexpected(Error::command(failure_text_from_stderr(output->standard_error)));
}

Result<void> run_action(const PowerAction& action, compositor::Dispatcher& dispatcher) {
    if (const auto* command = std::get_if<Command>(&action.run)) return run_and_report(command->program, command->args);
    // std::get throws if the variant holds another type, so a new kind of action needs its own
    // branch above.
    auto outcome = dispatcher.dispatch(std::get<compositor::DispatchRequest>(action.run));
    if (!outcome) return std::unexpected(run_failure("hyprctl", outcome.error()));
    if (outcome->accepted) return {};
    const process::CommandOutput& answer = outcome->answer;
    return std::unexpected(Error::command(failure_text_from_answer(answer.standard_error, answer.standard_output)));
}

}  // namespace tarsel::power_menu

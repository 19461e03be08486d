#include "power_menu/action_outcome.hpp"

#include <variant>

#include "base/text.hpp"

namespace tarsel::power_menu {

namespace {

// The first non-blank line, trimmed, if there is one.
std::string first_non_blank_line(std::string_view bytes) {
    const std::string decoded = text::decode_lossy(bytes);
    std::string_view rest = decoded;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        // A "\r" before the "\n" is White_Space, so trimming removes it too.
        const std::string_view trimmed = text::trim_white_space(line);
        if (!trimmed.empty()) return std::string(trimmed);
    }
    return {};
}

const std::string command_failed = "command failed";

Error start_failure(const std::string& program, const Error& error) {
    return Error::command(program + ": " + os_error_text(error.code));
}

}  // namespace

std::string failure_text_from_stderr(std::string_view standard_error) {
    std::string line = first_non_blank_line(standard_error);
    return line.empty() ? command_failed : line;
}

std::string failure_text_from_answer(std::string_view standard_error, std::string_view standard_output) {
    std::string line = first_non_blank_line(standard_error);
    if (line.empty()) line = first_non_blank_line(standard_output);
    return line.empty() ? command_failed : line;
}

Result<void> run_and_report(const std::string& program, compositor::Arguments arguments) {
    auto output = compositor::run_captured(program, arguments);
    if (!output) return std::unexpected(start_failure(program, output.error()));
    if (output->status.success()) return {};
    return std::unexpected(Error::command(failure_text_from_stderr(output->standard_error)));
}

Result<void> run_action(const PowerAction& action, compositor::Dispatcher& dispatcher) {
    if (const auto* command = std::get_if<Command>(&action.run)) return run_and_report(command->program, command->args);
    auto outcome = dispatcher.dispatch(std::get<compositor::DispatchRequest>(action.run));
    if (!outcome) return std::unexpected(start_failure("hyprctl", outcome.error()));
    if (outcome->accepted) return {};
    const compositor::CommandOutput& answer = outcome->answer;
    return std::unexpected(Error::command(failure_text_from_answer(answer.standard_error, answer.standard_output)));
}

}  // namespace tarsel::power_menu

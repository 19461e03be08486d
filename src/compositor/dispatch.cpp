#include "compositor/dispatch.hpp"

#include <sys/wait.h>

#include <array>
#include <utility>

#include "base/text.hpp"

namespace tarsel::compositor {

namespace {

struct RequestWords {
    Dialect dialect;

    std::vector<std::string> operator()(const SwitchWorkspace& request) const {
        const std::string id = std::to_string(request.id);
        if (dialect == Dialect::legacy) return {"dispatch", "workspace", id};
        return {"dispatch", "hl.dsp.focus({ workspace = " + id + " })"};
    }
    std::vector<std::string> operator()(const ExitCompositor&) const {
        if (dialect == Dialect::legacy) return {"dispatch", "exit"};
        return {"dispatch", "hl.dsp.exit()"};
    }
};

Dialect other(Dialect dialect) { return dialect == Dialect::legacy ? Dialect::lua : Dialect::legacy; }

// A Lua compositor exits with this status when evaluating a request fails.
constexpr int lua_error_status = 7;

}  // namespace

std::vector<std::string> dispatch_arguments(const DispatchRequest& request, Dialect dialect) {
    return std::visit(RequestWords{dialect}, request);
}

bool dispatch_accepted(std::string_view standard_output) {
    const std::string_view first_line = standard_output.substr(0, standard_output.find('\n'));
    // Only ASCII is compared, so invalid UTF-8 elsewhere cannot matter; a
    // "\r" before the "\n" is trimmed with the rest of the white space.
    if (!text::is_valid_utf8(first_line)) return false;
    return text::trim_white_space(first_line) == "ok";
}

bool refuses_dialect(const process::CommandOutput& answer, Dialect dialect) {
    const std::string first_line = text::first_non_blank_line(answer.standard_output);
    if (dialect == Dialect::lua) return first_line == "Invalid dispatcher";
    // Lua names a chunk read from a string `[string "..."]` in its errors,
    // and a legacy request read as Lua fails to parse or to run.
    const int word = answer.status.word;
    return WIFEXITED(word) && WEXITSTATUS(word) == lua_error_status &&
           first_line.find("[string \"") != std::string::npos;
}

Result<DispatchOutcome> Dispatcher::dispatch(const DispatchRequest& request) {
    const std::array<Dialect, 2> dialects{dialect_, other(dialect_)};
    std::array<process::CommandOutput, 2> answers;
    for (std::size_t tried = 0; tried < dialects.size(); ++tried) {
        answers[tried] = TARSEL_TRY(
            process::run("hyprctl", dispatch_arguments(request, dialects[tried]), process::capture_output_and_error));
        if (dispatch_accepted(answers[tried].standard_output)) {
            dialect_ = dialects[tried];
            return DispatchOutcome{true, std::move(answers[tried])};
        }
    }
    // Both refused. An answer that only says the compositor speaks the other
    // dialect gives way to the one in the dialect it does speak, which tells
    // why the request itself failed.
    const bool quote_first = !refuses_dialect(answers[0], dialects[0]) && refuses_dialect(answers[1], dialects[1]);
    return DispatchOutcome{false, std::move(answers[quote_first ? 0 : 1])};
}

void Dispatcher::switch_workspace(std::int32_t id) { (void)dispatch(SwitchWorkspace{id}); }

}  // namespace tarsel::compositor

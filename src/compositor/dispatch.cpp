#include "compositor/dispatch.hpp"

#include <sys/wait.h>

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

// One run of hyprctl with the request in one dialect.
Result<DispatchOutcome> dispatch_in(const DispatchRequest& request, Dialect dialect) {
    process::CommandOutput answer =
        TARSEL_TRY(process::run("hyprctl", dispatch_arguments(request, dialect), process::capture_output_and_error));
    const bool accepted = dispatch_accepted(answer.standard_output);
    return DispatchOutcome{accepted, std::move(answer)};
}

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
    DispatchOutcome outcome = TARSEL_TRY(dispatch_in(request, dialect_));
    // Only an answer that says the compositor speaks the other dialect is
    // worth a second run; any other refusal is its word on the request.
    if (outcome.accepted || !refuses_dialect(outcome.answer, dialect_)) return outcome;
    const Dialect other_dialect = other(dialect_);
    outcome = TARSEL_TRY(dispatch_in(request, other_dialect));
    // Accepted, or refused for the request itself: the compositor speaks
    // this dialect.
    if (outcome.accepted || !refuses_dialect(outcome.answer, other_dialect)) dialect_ = other_dialect;
    return outcome;
}

void Dispatcher::switch_workspace(std::int32_t id) { (void)dispatch(SwitchWorkspace{id}); }

}  // namespace tarsel::compositor

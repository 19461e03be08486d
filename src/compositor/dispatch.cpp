#include "compositor/dispatch.hpp"

#include <array>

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

Result<DispatchOutcome> Dispatcher::dispatch(const DispatchRequest& request) {
    DispatchOutcome outcome;
    for (const Dialect dialect : {dialect_, other(dialect_)}) {
        outcome.answer = TARSEL_TRY(
            process::run("hyprctl", dispatch_arguments(request, dialect), process::capture_output_and_error));
        if (dispatch_accepted(outcome.answer.standard_output)) {
            outcome.accepted = true;
            dialect_ = dialect;
            break;
        }
    }
    return outcome;
}

void Dispatcher::switch_workspace(std::int32_t id) { (void)dispatch(SwitchWorkspace{id}); }

}  // namespace tarsel::compositor

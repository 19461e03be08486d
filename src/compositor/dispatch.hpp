#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "process/process.hpp"

namespace tarsel::compositor {

// The two ways Hyprland takes a `dispatch` request. A compositor running a
// Lua configuration evaluates the request as Lua, so it refuses the legacy
// words ("workspace 7" is a syntax error there); one running a hyprlang
// configuration knows no Lua and answers "Invalid dispatcher".
enum class Dialect { legacy, lua };

struct SwitchWorkspace {
    std::int32_t id = 0;
    bool operator==(const SwitchWorkspace&) const = default;
};
struct ExitCompositor {
    bool operator==(const ExitCompositor&) const = default;
};
using DispatchRequest = std::variant<SwitchWorkspace, ExitCompositor>;

// The arguments of `hyprctl` for a request in a dialect: for example
// {"dispatch", "workspace", "7"} or {"dispatch", "hl.dsp.focus({ workspace = 7 })"}.
std::vector<std::string> dispatch_arguments(const DispatchRequest& request, Dialect dialect);

// Whether the compositor carried a request out: it answers "ok" as the first
// line of standard output in both dialects, and its errors arrive there too,
// whatever the exit status says.
bool dispatch_accepted(std::string_view standard_output);

// Whether a refused request was refused for its dialect alone: "Invalid
// dispatcher" to the Lua form, a Lua error with status 7 to the legacy form.
bool refuses_dialect(const process::CommandOutput& answer, Dialect dialect);

// What a dispatch came to: whether the compositor accepted the request, and
// its answer, for a failure report to quote. When the request was sent in
// both dialects, that is the answer to the second.
struct DispatchOutcome {
    bool accepted = false;
    process::CommandOutput answer;
};

// Sends requests in the dialect the compositor last spoke, legacy until one
// is known. A request refused for its dialect alone is sent once more in
// the other dialect; when that one is accepted, or refused for the request
// itself, the compositor speaks that dialect and it is used from then on.
// Any other refusal stands after one run. So a request costs at most two
// `hyprctl` runs, and only the first request after a change of
// configuration costs two.
class Dispatcher {
public:
    // The error when hyprctl could not be run at all; then the other form
    // is not tried, as it could not be run either.
    Result<DispatchOutcome> dispatch(const DispatchRequest& request);
    // For the bar's clicks: the outcome is dropped, because the next
    // refresh shows what the compositor did.
    void switch_workspace(std::int32_t id);

    Dialect dialect() const { return dialect_; }

private:
    Dialect dialect_ = Dialect::legacy;
};

}  // namespace tarsel::compositor

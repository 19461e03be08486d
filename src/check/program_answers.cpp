/*
 * Turns text captured from kitty, Hyprland, systemctl and a process environment into small values,
 * without running anything or keeping state between calls. The JSON readers share one helper that
 * pulls out a string member, and the version readers strip their own prefix before handing the
 * rest to the same number parser. The systemctl readers match the first word against fixed lists.
 * Text that doesn't fit comes back as an empty optional, an empty view or the neither answer.
 */
#include "check/program_answers.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <initializer_list>
#include <span>

#include <simdjson.h>

#include "base/text.hpp"

namespace tarsel::check {

namespace {

// A string member of the JSON object that is the whole of `json`.
std::optional<std::string> string_member(std::string_view json, std::string_view key) {
    simdjson::dom::parser parser;
    simdjson::dom::object object;
    // simdjson reads past the end of its input, so the text is copied into a padded buffer first.
    // Malformed JSON and a top-level value that is not an object both end here.
    if (parser.parse(simdjson::padded_string(json)).get_object().get(object) != simdjson::SUCCESS) return std::nullopt;
    std::string_view value;
    if (object[key].get_string().get(value) != simdjson::SUCCESS) return std::nullopt;
    // The view points into memory the parser owns, so it is copied before the parser goes away.
    return std::string(value);
}

// The first word of `output`, when it is one of `words`.
std::string_view first_word_among(std::string_view output, std::span<const std::string_view> words) {
    // For blank or empty output the search gives npos; clamping it to the size keeps substr in
    // range and yields an empty word, which is in neither list.
    const std::size_t start = std::min(output.find_first_not_of(" \t\n"), output.size());
    const std::string_view word = output.substr(start, output.find_first_of(" \t\n", start) - start);
    // The result is a view into the caller's output, not into the list, so it is valid only as
    // long as that buffer is.
    return std::ranges::find(words, word) != words.end() ? word : std::string_view{};
}

// What `systemctl is-enabled` prints for a unit file it found, and
// "not-found" (systemd 254 and later) for one it did not.
constexpr std::array<std::string_view, 14> enablement_states = {
    "enabled", "enabled-runtime", "linked",   "linked-runtime", "alias",     "masked", "masked-runtime",
    "static",  "indirect",        "disabled", "generated",      "transient", "bad",    "not-found"};

// What `systemctl is-active` prints when a user manager answered.
constexpr std::array<std::string_view, 8> activity_states = {"active",     "reloading",    "inactive",    "failed",
                                                             "activating", "deactivating", "maintenance", "refreshing"};

// Whether a line kitty writes is one of its notes about the buses.
bool is_bus_note(std::string_view line) {
    std::string lower(line);
    // Taken as unsigned char because tolower is undefined for negative values, which bytes outside
    // ASCII may be.
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return std::ranges::any_of(std::initializer_list<std::string_view>{"dbus", "d-bus", "sd-bus", "sd_bus", "systemd"},
                               [&](std::string_view word) { return lower.find(word) != std::string::npos; });
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
    int parts[3] = {0, 0, 0};
    std::size_t count = 0;
    const char* position = text.data();
    const char* const end = text.data() + text.size();
    while (count < 3) {
        const auto [next, error] = std::from_chars(position, end, parts[count]);
        // On failure from_chars leaves the part at 0, so "0.43.x" stops here with two numbers read
        // and gives 0.43.0.
        if (error != std::errc{} || parts[count] < 0) break;
        ++count;
        position = next;
        if (position == end || *position != '.') break;
        ++position;
    }
    // A lone number such as "7" is no version; a missing third number stays 0.
    if (count < 2) return std::nullopt;
    return Version{parts[0], parts[1], parts[2]};
}

std::optional<Version> parse_kitty_version(std::string_view version_output) {
    std::string_view line = version_output.substr(0, version_output.find('\n'));
    constexpr std::string_view prefix = "kitty ";
    if (!line.starts_with(prefix)) return std::nullopt;
    return parse_version(line.substr(prefix.size()));
}

std::optional<std::string> kitty_error_line(std::string_view standard_error, std::string_view standard_output) {
    for (const std::string_view stream : {standard_error, standard_output}) {
        std::string line = text::first_non_blank_line(stream, is_bus_note);
        if (!line.empty()) return line;
    }
    return std::nullopt;
}

std::optional<Version> parse_hyprland_version(std::string_view json) {
    if (const auto version = string_member(json, "version")) {
        // A "version" member that does not parse falls through to the tag as well.
        if (auto parsed = parse_version(*version)) return parsed;
    }
    std::optional<std::string> tag = string_member(json, "tag");
    if (!tag || !tag->starts_with('v')) return std::nullopt;
    return parse_version(std::string_view(*tag).substr(1));
}

std::optional<std::string> parse_config_provider(std::string_view json) {
    return string_member(json, "configProvider");
}

DispatchAnswer read_dispatch_answer(std::string_view standard_output, std::string_view standard_error) {
    // The whole trimmed output must be "ok", while the refusal below may stand anywhere in either
    // stream.
    if (text::trim_white_space(text::decode_lossy(standard_output)) == "ok") return DispatchAnswer::lua;
    constexpr std::string_view invalid = "Invalid dispatcher";
    if (standard_output.find(invalid) != std::string_view::npos ||
        standard_error.find(invalid) != std::string_view::npos)
        return DispatchAnswer::legacy;
    return DispatchAnswer::neither;
}

std::string_view unit_file_state(std::string_view is_enabled_output) {
    return first_word_among(is_enabled_output, enablement_states);
}

std::string_view unit_activity(std::string_view is_active_output) {
    return first_word_among(is_active_output, activity_states);
}

PathValue path_in_environment(std::string_view block) {
    constexpr std::string_view prefix = "PATH=";
    for (std::size_t at = 0; at < block.size();) {
        // A last entry without its null byte runs to the end of the block; the next start then
        // lies past the size and ends the loop.
        const std::size_t end = std::min(block.find('\0', at), block.size());
        const std::string_view entry = block.substr(at, end - at);
        // "PATH=" with nothing after it gives an empty string, which is distinct from having no
        // PATH.
        if (entry.starts_with(prefix)) return std::string(entry.substr(prefix.size()));
        at = end + 1;
    }
    return std::nullopt;
}

}  // namespace tarsel::check

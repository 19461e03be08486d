#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarsel::compositor {

// Hyprland names a workspace in two shapes. Up to 0.56 every workspace
// record has an `id`: positive for a numbered workspace, negative for a
// special one (-98 for the first special:NAME) or a named one (-1337 and
// below). From 0.57 every record has an `address` and a `type`, "special"
// for a special workspace and "normal" for any other, numbered or named;
// only a numbered workspace keeps its `id`, and its address is its number
// in decimal ("4"). The bar's buttons and clicks need a number, so a record
// of either shape is read as the workspace's number, or as none:
// - a record with an `id`: that id;
// - one without, that has an `address`: the address, when the type is not
//   "special" (or there is no type) and the address is a number from 1 to
//   2147483647 written as the compositor writes one ("4", not "04" or
//   "+4"); any other address (a named workspace's, a special one's) is no
//   number, and the answer still stands. Any string is taken as the type;
//   one that is not a string, like an address that is not, is malformed;
// - one with neither: malformed, as in the older shape.

// The workspace an output shows: its number, or nothing for one that has
// none (a named or special workspace in the 0.57 shape), which no button
// stands for.
struct ActiveWorkspace {
    std::optional<std::int32_t> id;
    bool operator==(const ActiveWorkspace&) const = default;
};

// One compositor output.
struct Monitor {
    std::string name;
    ActiveWorkspace activeWorkspace;  // spelt as the compositor's JSON key
    // The output's scale, as the compositor reports it (1.00, 1.5, 2); a
    // record may go without it (and without the size below), and it is
    // nothing when it is not a number. kitty draws a panel whose scale went
    // down with cells that are too large, so a bar ends when its output's
    // scale changes and the supervisor starts it again.
    std::optional<double> scale = std::nullopt;
    // The output's size in pixels, as the compositor reports it; nothing
    // when it is missing or not a positive whole number. Like the scale, it
    // is never a reason to refuse an answer.
    std::optional<std::int32_t> width = std::nullopt;
    std::optional<std::int32_t> height = std::nullopt;
    bool operator==(const Monitor&) const = default;
};

// One workspace that has a number. A workspaces answer is validated whole,
// but a workspace without a number (named or special, in the 0.57 shape)
// is left out of the list: only numbered workspaces are buttons and
// dispatch targets. Special and named ones of the older shape keep their
// negative ids here, and the bar leaves them out by those.
struct Workspace {
    std::int32_t id = 0;
    std::string name;
    std::string monitor;
    bool operator==(const Workspace&) const = default;
};

// Decode whole `hyprctl -j` answers. Any fault anywhere gives an empty
// list.
//
// An answer is read in place: room for the reader's padding is made in the
// string's own storage, so the string comes back with the same text (and
// may have grown its capacity). Nothing is kept from one answer to the
// next.
std::vector<Monitor> decode_monitors_in_place(std::string& answer);
std::vector<Workspace> decode_workspaces_in_place(std::string& answer);

// One answer, copied first.
std::vector<Monitor> decode_monitors(std::string_view json);
std::vector<Workspace> decode_workspaces(std::string_view json);

}  // namespace tarsel::compositor

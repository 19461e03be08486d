#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "compositor/error.hpp"
#include "compositor/records.hpp"
#include "terminal/drawing.hpp"
#include "terminal/writer.hpp"

namespace tarsel::bar {

// One workspace button's columns on the line; `end` is exclusive.
struct HitRegion {
    std::uint16_t start = 0;
    std::uint16_t end = 0;
    std::int32_t workspace_id = 0;
    bool operator==(const HitRegion&) const = default;
};

// Draws the whole bar line and flushes it; returns the buttons drawn.
Result<std::vector<HitRegion>> draw_bar(terminal::TerminalWriter& writer, std::uint16_t columns,
                                        std::int32_t active_id,
                                        std::span<const compositor::Workspace> workspaces,
                                        std::string_view clock, terminal::Colour highlight);

}  // namespace tarsel::bar

#pragma once

// The real binary in power-menu mode on a pseudo-terminal, as its panel
// starts it: PATH holds only the stand-ins (so the real commands can never
// run), and the configuration folder and home are one test folder, with no
// theme unless the test puts one there.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "panels/power_menu_size.hpp"
#include "support/pty/pty_process.hpp"
#include "support/standins.hpp"

namespace tarsel::power_menu {

// The last character of every frame.
inline constexpr std::string_view frame_end = "┘";

inline testing::PtyOptions menu_options(const testing::StandIns& standins, const std::filesystem::path& config,
                                        std::uint16_t columns = panels::power_menu_columns,
                                        std::uint16_t rows = panels::power_menu_rows) {
    testing::PtyOptions options;
    options.arguments = {"--power-menu"};
    options.environment = {{"PATH", standins.path_value()},
                           {"XDG_CONFIG_HOME", config.string()},
                           {"HOME", config.string()},
                           {"NO_COLOR", std::nullopt}};
    options.columns = columns;
    options.rows = rows;
    return options;
}

}  // namespace tarsel::power_menu

#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarsel::theme {

// The folders the theme files are looked for in, in order, for the given
// XDG_CONFIG_HOME and HOME values (nullopt for an unset variable):
// `orvane/themes/current`, the documented place, then `orvane/current/theme`,
// where the desktop set-up keeps its active theme and replaces the folder
// whole when the theme changes.
std::vector<std::string> theme_folders(std::optional<std::string_view> config_home,
                                       std::optional<std::string_view> home);

// The theme files in the order they are tried: in each folder colors.conf,
// then kitty.conf. The first that exists is the theme.
std::vector<std::string> theme_files(const std::vector<std::string>& folders);

}  // namespace tarsel::theme

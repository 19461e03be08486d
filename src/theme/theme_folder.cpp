#include "theme/theme_folder.hpp"

#include <string>

namespace tarsel::theme {

namespace {

// Joins with one "/" unless the base is empty or already ends in one.
std::string join(std::string_view base, std::string_view part) {
    std::string joined(base);
    if (!joined.empty() && joined.back() != '/') joined += '/';
    joined += part;
    return joined;
}

}  // namespace

std::vector<std::filesystem::path> theme_folders(std::optional<std::string_view> config_home,
                                                 std::optional<std::string_view> home) {
    // XDG_CONFIG_HOME is taken as it is, even empty or relative; without it
    // and without HOME the base is the relative ".config".
    const std::string base = config_home ? std::string(*config_home) : join(home.value_or("."), ".config");
    return {join(base, "orvane/themes/current"), join(base, "orvane/current/theme")};
}

std::vector<std::filesystem::path> theme_files(const std::vector<std::filesystem::path>& folders) {
    std::vector<std::filesystem::path> files;
    for (const std::filesystem::path& folder : folders)
        for (const char* name : {"colors.conf", "kitty.conf"}) files.push_back(folder / name);
    return files;
}

}  // namespace tarsel::theme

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

// Plain strings, not std::filesystem::path: a path splits itself into
// components whenever it is made or joined, work (and stack) the bar has no
// use for when all it does is open the file.
std::vector<std::string> theme_folders(std::optional<std::string_view> config_home,
                                       std::optional<std::string_view> home) {
    // XDG_CONFIG_HOME is taken as it is, even empty or relative; without it
    // and without HOME the base is the relative ".config".
    const std::string base = config_home ? std::string(*config_home) : join(home.value_or("."), ".config");
    return {join(base, "orvane/themes/current"), join(base, "orvane/current/theme")};
}

std::vector<std::string> theme_files(const std::vector<std::string>& folders) {
    std::vector<std::string> files;
    files.reserve(folders.size() * 2);
    for (const std::string& folder : folders)
        for (const char* name : {"colors.conf", "kitty.conf"}) files.push_back(join(folder, name));
    return files;
}

}  // namespace tarsel::theme

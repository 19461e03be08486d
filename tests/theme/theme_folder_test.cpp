#include "theme/theme_folder.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarsel::theme {
namespace {

// Both folders hang off the same base, so each row gives the base and the
// test adds the two folder names.
TEST(ThemeFolders, JoinConfigHomeOrHome) {
    struct Case {
        std::optional<std::string_view> config_home;
        std::optional<std::string_view> home;
        std::string base;
    };
    const Case cases[] = {
        {"/x", "/home/u", "/x/"},
        {"/x/", std::nullopt, "/x/"},
        {"", "/home/u", ""},
        {"rel", std::nullopt, "rel/"},
        {std::nullopt, "/home/u", "/home/u/.config/"},
        {std::nullopt, "/home/u/", "/home/u/.config/"},
        {std::nullopt, "/", "/.config/"},
        {std::nullopt, "", ".config/"},
        {std::nullopt, std::nullopt, "./.config/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.config_home.value_or("(unset)")) + " " + std::string(c.home.value_or("(unset)")));
        const auto folders = theme_folders(c.config_home, c.home);
        ASSERT_EQ(folders.size(), 2u);
        EXPECT_EQ(folders[0], c.base + "orvane/themes/current");
        EXPECT_EQ(folders[1], c.base + "orvane/current/theme");
    }
}

// Each folder's colors.conf, then its kitty.conf; one slash between, also
// after a folder that ends in one, and none after an empty folder.
TEST(ThemeFolders, FilesInOrder) {
    EXPECT_EQ(theme_files({"/a", "b/", ""}),
              (std::vector<std::string>{"/a/colors.conf", "/a/kitty.conf", "b/colors.conf", "b/kitty.conf",
                                        "colors.conf", "kitty.conf"}));
}

}  // namespace
}  // namespace tarsel::theme

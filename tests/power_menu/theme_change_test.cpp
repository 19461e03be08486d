// The real binary in power-menu mode, following a theme that changes while
// the menu is open. The theme lives only in the desktop set-up's own folder,
// orvane/current/theme/kitty.conf, so the menu must find it there too.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>

#include "panels/power_menu_size.hpp"
#include "power_menu/menu_on_pty.hpp"
#include "support/pty/pty_process.hpp"
#include "support/screen_model.hpp"
#include "support/standins.hpp"
#include "support/temp_dir.hpp"

namespace tarsel::power_menu {
namespace {

using namespace std::chrono_literals;
using tarsel::testing::PtyProcess;
using tarsel::testing::StandIns;
using tarsel::testing::TempDir;
using terminal::Colour;
using testing::Screen;

// Replaced in one step, as the desktop set-up replaces its theme, so the
// menu never reads half a file.
void install_theme(const std::filesystem::path& folder, const std::string& text) {
    std::filesystem::create_directories(folder);
    tarsel::testing::write_file(folder / "kitty.conf.new", text);
    std::filesystem::rename(folder / "kitty.conf.new", folder / "kitty.conf");
}

// The screen as the frame drawn after byte `from` of the output leaves it.
Screen frame_after(const PtyProcess& process, std::size_t from) {
    Screen screen(panels::power_menu_columns, panels::power_menu_rows);
    screen.feed(std::string_view(process.output()).substr(from));
    return screen;
}

TEST(PowerMenuTheme, ThemeChangeIsPushedAndRedrawnWithoutInput) {
    TempDir config;
    const std::filesystem::path theme_folder = config / "orvane" / "current" / "theme";
    install_theme(theme_folder, "foreground #FFFFFF\nbackground #000000\n");

    StandIns standins;  // none: no action may run
    PtyProcess menu(menu_options(standins, config.path()));

    // The first theme reaches the terminal, and the selected entry is on the
    // highlight mixed from it: (255 + 4 * 0) / 5 = 51.
    const std::string first_osc = "\x1b]10;#FFFFFF\x1b\\\x1b]11;#000000\x1b\\";
    ASSERT_TRUE(menu.wait_for_output(first_osc, 10s));
    const std::size_t first_at = menu.output().find(first_osc);
    ASSERT_TRUE(menu.wait_for_output("┘", 10s, first_at));
    EXPECT_EQ(frame_after(menu, first_at).cell(1, 1).background, Colour::rgb(51, 51, 51));

    // A new background: pushed once the menu looks again (at most a second
    // later), then the menu is drawn anew on the new highlight, with no key
    // or click to prompt it. (255 + 4 * 10) / 5 = 59.
    const std::size_t before_change = menu.output().size();
    install_theme(theme_folder, "foreground #FFFFFF\nbackground #0A0A0A\n");
    const std::string second_osc = "\x1b]10;#FFFFFF\x1b\\\x1b]11;#0A0A0A\x1b\\";
    ASSERT_TRUE(menu.wait_for_output(second_osc, 10s, before_change));
    const std::size_t second_at = menu.output().find(second_osc, before_change);
    ASSERT_TRUE(menu.wait_for_output("┘", 10s, second_at)) << "no frame drawn after the theme changed";
    const Screen redrawn = frame_after(menu, second_at);
    EXPECT_EQ(redrawn.cell(1, 1).background, Colour::rgb(59, 59, 59));
    EXPECT_EQ(redrawn.cell(1, 2).background, Colour::default_colour());

    menu.send("q");
    const std::optional<int> status = menu.wait_exit(10s);
    ASSERT_TRUE(status.has_value()) << "still running";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
}

}  // namespace
}  // namespace tarsel::power_menu

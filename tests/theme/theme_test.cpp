#include "theme/theme.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/standins.hpp"
#include "support/temp_dir.hpp"
#include "theme/theme_folder.hpp"

namespace tarsel::theme {
namespace {

using namespace std::chrono_literals;
using terminal::Colour;
using testing::TempDir;
using testing::write_file;
using TimePoint = std::chrono::steady_clock::time_point;

const std::string white_on_black = "foreground #FFFFFF\nbackground #000000\n";
const std::string white_on_black_osc = "\x1b]10;#FFFFFF\x1b\\\x1b]11;#000000\x1b\\";

// A theme directory, a hand-driven clock starting at the clock's epoch (so
// "a second before the first look" cannot be represented as a time point),
// and a writer that records every write.
class ThemeRefresh : public ::testing::Test {
protected:
    TempDir dir;
    TimePoint now{};
    Theme theme{{dir.path()}, [this] { return now; }};
    std::string written;
    int writes = 0;
    terminal::TerminalWriter writer{[this](std::string_view bytes) -> Result<std::size_t> {
        ++writes;
        written.append(bytes);
        return bytes.size();
    }};

    Result<RefreshResult> refresh() { return theme.refresh(writer); }
};

TEST_F(ThemeRefresh, FirstLookReadsAndPushesInOneWrite) {
    write_file(dir / "colors.conf", white_on_black);
    EXPECT_EQ(theme.highlight(), Colour::indexed(237));

    EXPECT_EQ(refresh(), RefreshResult::changed);
    EXPECT_EQ(written, white_on_black_osc);
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(theme.last_osc(), white_on_black_osc);
    EXPECT_EQ(theme.highlight(), Colour::rgb(51, 51, 51));
}

TEST_F(ThemeRefresh, LooksAtFilesAtMostOnceASecond) {
    write_file(dir / "colors.conf", "cursor #010101\n");
    ASSERT_EQ(refresh(), RefreshResult::changed);

    write_file(dir / "colors.conf", "cursor #020202\n");
    now += 999ms;
    EXPECT_EQ(refresh(), RefreshResult::unchanged);
    EXPECT_EQ(writes, 1);

    now += 1ms;
    EXPECT_EQ(refresh(), RefreshResult::changed);
    EXPECT_EQ(written, "\x1b]12;#010101\x1b\\\x1b]12;#020202\x1b\\");
    EXPECT_EQ(writes, 2);

    // The second counts from the last look, not from the first.
    write_file(dir / "colors.conf", "cursor #030303\n");
    now += 999ms;
    EXPECT_EQ(refresh(), RefreshResult::unchanged);
    EXPECT_EQ(writes, 2);
}

TEST_F(ThemeRefresh, UnchangedContentWritesNothing) {
    write_file(dir / "colors.conf", white_on_black);
    ASSERT_EQ(refresh(), RefreshResult::changed);
    // Rewritten with the same recognised content and other lines around it.
    write_file(dir / "colors.conf", "# comment\n" + white_on_black + "font_size 12\n");
    now += 5s;
    EXPECT_EQ(refresh(), RefreshResult::unchanged);
    EXPECT_EQ(writes, 1);
    EXPECT_TRUE(writer.pending().empty());
}

TEST_F(ThemeRefresh, NothingRecognisedWritesNothingAndKeepsHighlight) {
    write_file(dir / "colors.conf", white_on_black);
    ASSERT_EQ(refresh(), RefreshResult::changed);
    // Lines removed: the terminal keeps what it had, nothing is reset.
    write_file(dir / "colors.conf", "# empty theme\n");
    now += 1s;
    EXPECT_EQ(refresh(), RefreshResult::unchanged);
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(theme.last_osc(), white_on_black_osc);
    EXPECT_EQ(theme.highlight(), Colour::rgb(51, 51, 51));
}

TEST_F(ThemeRefresh, ForegroundAloneLeavesHighlight) {
    write_file(dir / "colors.conf", "foreground #FFFFFF\n");
    EXPECT_EQ(refresh(), RefreshResult::changed);
    EXPECT_EQ(written, "\x1b]10;#FFFFFF\x1b\\");
    EXPECT_EQ(theme.highlight(), Colour::indexed(237));
}

TEST_F(ThemeRefresh, KittyConfUsedOnlyWhenColorsConfIsAbsent) {
    write_file(dir / "kitty.conf", "cursor #0000ff\n");
    EXPECT_EQ(refresh(), RefreshResult::changed);
    EXPECT_EQ(written, "\x1b]12;#0000ff\x1b\\");

    // Once colors.conf exists it wins.
    write_file(dir / "colors.conf", "cursor #ff0000\n");
    now += 1s;
    EXPECT_EQ(refresh(), RefreshResult::changed);
    EXPECT_EQ(theme.last_osc(), "\x1b]12;#ff0000\x1b\\");
}

TEST_F(ThemeRefresh, UnusableColorsConfDoesNotFallBack) {
    write_file(dir / "kitty.conf", "cursor #0000ff\n");
    // Not UTF-8.
    write_file(dir / "colors.conf", "cursor #ff0000\n\xff\n");
    EXPECT_EQ(refresh(), RefreshResult::unchanged);
    // Not a file.
    std::filesystem::remove(dir / "colors.conf");
    std::filesystem::create_directory(dir / "colors.conf");
    now += 1s;
    EXPECT_EQ(refresh(), RefreshResult::unchanged);
    // Larger than any theme: not read whole, and not a reason to look
    // elsewhere either.
    std::filesystem::remove(dir / "colors.conf");
    write_file(dir / "colors.conf", "cursor #ff0000\n" + std::string(theme_file_size_limit, '#'));
    now += 1s;
    EXPECT_EQ(refresh(), RefreshResult::unchanged);
    EXPECT_EQ(writes, 0);
    EXPECT_TRUE(theme.last_osc().empty());
}

TEST_F(ThemeRefresh, FileOfTheLargestSizeIsUsed) {
    std::string text = "cursor #ff0000\n";
    text.resize(theme_file_size_limit, '#');
    write_file(dir / "colors.conf", text);
    EXPECT_EQ(refresh(), RefreshResult::changed);
    EXPECT_EQ(written, "\x1b]12;#ff0000\x1b\\");
}

// What the reader makes of each kind of file. A FIFO without a writer must
// not block in open, and /dev/zero must not be read without end.
TEST(ReadThemeFile, AcceptsOnlyRegularFilesUpToTheLimit) {
    TempDir dir;
    write_file(dir / "plain", "cursor #ff0000\n");
    write_file(dir / "largest", std::string(theme_file_size_limit, 'x'));
    write_file(dir / "too_large", std::string(theme_file_size_limit + 1, 'x'));
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", dir / "zero");
    std::filesystem::create_symlink(dir / "plain", dir / "link_to_plain");
    std::filesystem::create_directory(dir / "directory");

    struct Case {
        const char* name;
        std::size_t size;  // of the text read, when read
        std::optional<Error> error;
    };
    const auto path = [&](const char* name) { return (dir / name).string(); };
    const Case cases[] = {
        {"plain", 15, std::nullopt},
        {"link_to_plain", 15, std::nullopt},
        {"largest", theme_file_size_limit, std::nullopt},
        {"too_large", 0, Error::system("read " + path("too_large"), EFBIG)},
        {"absent", 0, Error::system("open " + path("absent"), ENOENT)},
        {"fifo", 0, Error::plain(path("fifo") + " is not a regular file")},
        {"zero", 0, Error::plain(path("zero") + " is not a regular file")},
        {"directory", 0, Error::plain(path("directory") + " is not a regular file")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result<std::string> text = read_theme_file((dir / c.name).string());
        if (c.error) {
            ASSERT_FALSE(text.has_value());
            EXPECT_EQ(text.error(), *c.error) << describe(text.error());
        } else {
            ASSERT_TRUE(text.has_value()) << describe(text.error());
            EXPECT_EQ(text->size(), c.size);
        }
    }
    const Result<std::string> plain = read_theme_file((dir / "plain").string());
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(*plain, "cursor #ff0000\n");
}

// A file whose size fstat does not know (procfs gives 0) is still read
// whole, however far it runs past the room first set aside. The limits
// table is a regular file of over a kilobyte that stays the same.
TEST(ReadThemeFile, ReadsPastTheSizeFstatGave) {
    std::ifstream in("/proc/self/limits");
    const std::string expected{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_GT(expected.size(), 1024u);
    const Result<std::string> text = read_theme_file("/proc/self/limits");
    ASSERT_TRUE(text.has_value()) << describe(text.error());
    EXPECT_EQ(*text, expected);
}

TEST_F(ThemeRefresh, MissingDirectoryIsSilent) {
    Theme missing({dir / "absent"}, [this] { return now; });
    EXPECT_EQ(missing.refresh(writer), RefreshResult::unchanged);
    EXPECT_EQ(writes, 0);
}

TEST_F(ThemeRefresh, FailedWriteIsReportedAndRetriedAtNextLook) {
    write_file(dir / "colors.conf", white_on_black);
    terminal::TerminalWriter failing([](std::string_view) -> Result<std::size_t> {
        return std::unexpected(Error::system("write to terminal", EIO));
    });
    const auto result = theme.refresh(failing);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), Error::system("write to terminal", EIO));
    EXPECT_TRUE(theme.last_osc().empty());
    EXPECT_EQ(theme.highlight(), Colour::indexed(237));

    // The same content is pushed again, since the terminal never got it.
    now += 1s;
    EXPECT_EQ(refresh(), RefreshResult::changed);
    EXPECT_EQ(written, white_on_black_osc);
}

// Files are tried in order, the documented folder first, and only a missing
// file sends the search on. Each file sets a cursor colour of its own, so
// the colour pushed names the file that was used.
TEST(ThemeFolders, FirstPresentFileIsUsed) {
    struct Case {
        const char* name;
        std::vector<const char*> present;  // "folder/file" under the config folder
        const char* used;                  // nullptr: nothing is pushed
    };
    const Case cases[] = {
        {"desktop kitty.conf alone", {"current/theme/kitty.conf"}, "current/theme/kitty.conf"},
        {"desktop colors.conf before its kitty.conf",
         {"current/theme/colors.conf", "current/theme/kitty.conf"},
         "current/theme/colors.conf"},
        {"documented kitty.conf before the desktop folder",
         {"themes/current/kitty.conf", "current/theme/colors.conf"},
         "themes/current/kitty.conf"},
        {"documented colors.conf first of all",
         {"themes/current/colors.conf", "themes/current/kitty.conf", "current/theme/colors.conf"},
         "themes/current/colors.conf"},
        {"none", {}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir config;
        std::uint8_t shade = 0;
        std::map<std::string, std::string> osc_of;
        for (const char* file : c.present) {
            const std::string colour = "#00000" + std::to_string(++shade);
            std::filesystem::create_directories((config / "orvane" / file).parent_path());
            write_file(config / "orvane" / file, "cursor " + colour + "\n");
            osc_of[file] = "\x1b]12;" + colour + "\x1b\\";
        }
        Theme theme(theme_folders(config.path().string(), std::nullopt));
        std::string written;
        terminal::TerminalWriter writer(terminal::string_sink(written));
        EXPECT_EQ(theme.refresh(writer), c.used ? RefreshResult::changed : RefreshResult::unchanged);
        EXPECT_EQ(written, c.used ? osc_of[c.used] : "");
    }
}

// A documented theme file that exists but cannot be used is a broken theme:
// the desktop folder is not tried in its place.
TEST(ThemeFolders, UnusableDocumentedFileDoesNotFallBack) {
    TempDir config;
    std::filesystem::create_directories(config / "orvane/themes/current/colors.conf");
    std::filesystem::create_directories(config / "orvane/current/theme");
    write_file(config / "orvane/current/theme/kitty.conf", "cursor #0000ff\n");
    Theme theme(theme_folders(config.path().string(), std::nullopt));
    std::string written;
    terminal::TerminalWriter writer(terminal::string_sink(written));
    EXPECT_EQ(theme.refresh(writer), RefreshResult::unchanged);
    EXPECT_EQ(written, "");
}

TEST(ThemeConstruction, FilesFromEnvironment) {
    using Files = std::vector<std::string>;
    {
        const testing::ScopedEnvironment config_home("XDG_CONFIG_HOME", "/cfg");
        EXPECT_EQ(Theme().files(),
                  (Files{"/cfg/orvane/themes/current/colors.conf", "/cfg/orvane/themes/current/kitty.conf",
                         "/cfg/orvane/current/theme/colors.conf", "/cfg/orvane/current/theme/kitty.conf"}));
    }
    {
        const testing::ScopedEnvironment config_home("XDG_CONFIG_HOME", std::nullopt);
        const testing::ScopedEnvironment home("HOME", "/home/u");
        EXPECT_EQ(Theme().files().front(), "/home/u/.config/orvane/themes/current/colors.conf");
        EXPECT_EQ(Theme().files().back(), "/home/u/.config/orvane/current/theme/kitty.conf");
    }
}

TEST(ThemeConstruction, ReadsFromTheEnvironmentDirectoryWithTheRealClock) {
    TempDir config;
    std::filesystem::create_directories(config / "orvane/themes/current");
    write_file(config / "orvane/themes/current/colors.conf", "color4 #123456\n");
    const testing::ScopedEnvironment config_home("XDG_CONFIG_HOME", config.path().string());
    Theme theme;
    std::string written;
    terminal::TerminalWriter writer(terminal::string_sink(written));
    EXPECT_EQ(theme.refresh(writer), RefreshResult::changed);
    EXPECT_EQ(written, "\x1b]4;4;#123456\x1b\\");
    // Straight after, the steady clock has not moved a second on.
    EXPECT_EQ(theme.refresh(writer), RefreshResult::unchanged);
}

}  // namespace
}  // namespace tarsel::theme

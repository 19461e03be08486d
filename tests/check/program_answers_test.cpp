/*
 * Checks the parsers that turn other programs' text into values: kitty's version line, Hyprland's
 * JSON answers and a NUL-separated environment block. The two version parsers run over tables of
 * named cases, while the configuration provider and the environment block have plain tests.
 * Throughout, std::nullopt stands for text that yields no value, so bad input is expected to come
 * back as a result and not as an exception.
 */
#include "check/program_answers.hpp"
#include "hyprland_answers.hpp"

#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace tarsel::check {
namespace {

struct VersionCase {
    const char* name;
    std::string_view output;
    std::optional<Version> expected;
};

class KittyVersionTest : public ::testing::TestWithParam<VersionCase> {};

TEST_P(KittyVersionTest, Parses) { EXPECT_EQ(parse_kitty_version(GetParam().output), GetParam().expected); }

// A missing third number counts as zero (0.43 gives 0.43.0), but one number alone is refused. Text
// after the third number, such as "+git", is ignored. GoogleTest needs the case names to be unique
// and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Outputs, KittyVersionTest,
    ::testing::Values(VersionCase{"Debian", "kitty 0.26.5 created by Kovid Goyal\n", Version{0, 26, 5}},
                      VersionCase{"Minimum", "kitty 0.42.1 created by Kovid Goyal\n", Version{0, 42, 1}},
                      VersionCase{"TwoNumbers", "kitty 0.43 created by Kovid Goyal\n", Version{0, 43, 0}},
                      VersionCase{"Suffix", "kitty 0.42.1+git created by Kovid Goyal", Version{0, 42, 1}},
                      VersionCase{"MultiDigit", "kitty 10.123.45\n", Version{10, 123, 45}},
                      VersionCase{"OnlyFirstLine", "something else\nkitty 0.42.1\n", std::nullopt},
                      VersionCase{"OneNumber", "kitty 1 created\n", std::nullopt},
                      VersionCase{"NoNumber", "kitty version unknown\n", std::nullopt},
                      VersionCase{"OtherProgram", "Kitty 0.42.1\n", std::nullopt},
                      VersionCase{"Empty", "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

struct HyprlandVersionCase {
    const char* name;
    // Owns its text because CutShort passes the temporary made by substr, which a string_view
    // would outlive.
    std::string output;
    std::optional<Version> expected;
};

// Must stay in the type's namespace, where GoogleTest finds it by argument-dependent lookup.
void PrintTo(const HyprlandVersionCase& test_case, std::ostream* stream) { *stream << test_case.name; }

class HyprlandVersionTest : public ::testing::TestWithParam<HyprlandVersionCase> {};

TEST_P(HyprlandVersionTest, Parses) { EXPECT_EQ(parse_hyprland_version(GetParam().output), GetParam().expected); }

// A readable "version" wins even when "tag" comes first; otherwise the tag is used, and only with
// its leading "v". CutShort's 80 characters end just after the commit line, before either member.
INSTANTIATE_TEST_SUITE_P(
    Answers, HyprlandVersionTest,
    ::testing::Values(
        HyprlandVersionCase{"Hyprland057", version_0_57, Version{0, 57, 0}},
        HyprlandVersionCase{"TagWithoutVersionMember", R"({"branch": "", "tag": "v0.41.2-b1", "flags": []})",
                            Version{0, 41, 2}},
        HyprlandVersionCase{"VersionMemberFirst", R"({"tag": "v0.40.0", "version": "0.55.1"})", Version{0, 55, 1}},
        HyprlandVersionCase{"UnreadableVersionFallsToTag", R"({"version": "git", "tag": "v0.56.0"})",
                            Version{0, 56, 0}},
        HyprlandVersionCase{"TagWithoutV", R"({"tag": "0.41.2"})", std::nullopt},
        HyprlandVersionCase{"VersionNotAString", R"({"version": 57})", std::nullopt},
        HyprlandVersionCase{"NotAnObject", R"(["0.57.0"])", std::nullopt},
        HyprlandVersionCase{"TextAnswer", "Hyprland 0.57.0 built from branch  at commit 0aa6745f\n", std::nullopt},
        HyprlandVersionCase{"CutShort", version_0_57.substr(0, 80), std::nullopt},
        HyprlandVersionCase{"Empty", "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// The status text starts with a newline, so leading white space must be accepted. An object
// without the member and a null member both give no provider.
TEST(ConfigProviderTest, ReadsTheStatusObjectOnly) {
    EXPECT_EQ(parse_config_provider(status_0_57), "lua");
    EXPECT_EQ(parse_config_provider("unknown request\n"), std::nullopt);
    EXPECT_EQ(parse_config_provider(version_0_57), std::nullopt);
    EXPECT_EQ(parse_config_provider(R"({"configProvider": null})"), std::nullopt);
}

TEST(EnvironmentBlockTest, GivesTheFirstPathEntry) {
    using namespace std::string_view_literals;
    // The blocks need the sv suffix: built from a plain literal, a view would end at the first
    // NUL.
    struct Case {
        std::string_view block;
        PathValue expected;
    };
    // An empty PATH is a value, distinct from none. An empty entry does not end the search, and
    // the last entry may lack its NUL.
    for (const Case& test_case :
         {Case{"HOME=/h\0PATH=/a:/b\0SHELL=/bin/sh\0"sv, "/a:/b"}, Case{"PATH=/first\0PATH=/second\0"sv, "/first"},
          Case{"HOME=/h\0PATH=/last"sv, "/last"}, Case{"PATH=\0"sv, ""},
          Case{"MYPATH=/x\0XDG_DATA_DIRS=/y\0"sv, std::nullopt},
          Case{"HOME=/h\0\0PATH=/after-empty\0"sv, "/after-empty"}, Case{""sv, std::nullopt}}) {
        // These cases have no names, so the block itself identifies a failure.
        SCOPED_TRACE(std::string(test_case.block));
        EXPECT_EQ(path_in_environment(test_case.block), test_case.expected);
    }
}

}  // namespace
}  // namespace tarsel::check

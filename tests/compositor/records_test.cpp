#include "compositor/records.hpp"

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/record_printers.hpp"

namespace tarsel::compositor {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A two-output desktop in the older shape (before 0.57), written after the
// members `hyprctl -j monitors` prints, not captured from a running
// compositor: most members are of no interest to the bar and must simply be
// skipped.
const char* const older_shape_monitors_answer = R"([{
    "id": 0,
    "name": "DP-1",
    "description": "Dell Inc. DELL U2720Q 8LXMZ13",
    "make": "Dell Inc.",
    "model": "DELL U2720Q",
    "serial": "8LXMZ13",
    "width": 3840,
    "height": 2160,
    "refreshRate": 59.99700,
    "x": 0,
    "y": 0,
    "activeWorkspace": {
        "id": 2,
        "name": "2"
    },
    "specialWorkspace": {
        "id": 0,
        "name": ""
    },
    "reserved": [0, 30, 0, 0],
    "scale": 1.50,
    "transform": 0,
    "focused": true,
    "dpmsStatus": true,
    "vrr": false,
    "activelyTearing": false,
    "disabled": false,
    "currentFormat": "XRGB8888",
    "availableModes": ["3840x2160@60.00Hz","3840x2160@30.00Hz","2560x1440@59.95Hz"]
},{
    "id": 1,
    "name": "HDMI-A-1",
    "description": "Samsung Electric Company LS27A600U",
    "make": "Samsung Electric Company",
    "model": "LS27A600U",
    "serial": "",
    "width": 2560,
    "height": 1440,
    "refreshRate": 74.97100,
    "x": 2560,
    "y": 0,
    "activeWorkspace": {
        "id": 5,
        "name": "mail"
    },
    "specialWorkspace": {
        "id": -98,
        "name": "special:scratch"
    },
    "reserved": [0, 30, 0, 0],
    "scale": 1.00,
    "transform": 0,
    "focused": false,
    "dpmsStatus": true,
    "vrr": false,
    "activelyTearing": false,
    "disabled": false,
    "currentFormat": "XRGB8888",
    "availableModes": []
}]
)";

const char* const older_shape_workspaces_answer = R"([{
    "id": 2,
    "name": "2",
    "monitor": "DP-1",
    "monitorID": 0,
    "windows": 3,
    "hasfullscreen": false,
    "lastwindow": "0x5618e4c3d2a0",
    "lastwindowtitle": "tarsel — nvim src/bar/layout.cpp"
},{
    "id": -98,
    "name": "special:scratch",
    "monitor": "HDMI-A-1",
    "monitorID": 1,
    "windows": 1,
    "hasfullscreen": false,
    "lastwindow": "0x5618e4b11f70",
    "lastwindowtitle": "scratch"
},{
    "id": 5,
    "name": "mail",
    "monitor": "HDMI-A-1",
    "monitorID": 1,
    "windows": 0,
    "hasfullscreen": false,
    "lastwindow": "0x0",
    "lastwindowtitle": ""
}])";

// The same desktop written by hand in Hyprland 0.57.0's format, member for
// member in the order of its format strings: every workspace is named by an
// address and a type ("normal" or "special"), only a numbered one keeps its
// id, and each monitor has its hardware details. DP-1 shows the named
// workspace "web"; HDMI-A-1 shows 5 with the scratchpad over it. A named or
// special workspace's address is not settled by those strings; these are
// guesses.
const char* const monitors_answer_0_57_format = R"([{
    "id": 0,
    "name": "DP-1",
    "description": "Dell Inc. DELL U2720Q 8LXMZ13",
    "make": "Dell Inc.",
    "model": "DELL U2720Q",
    "serial": "8LXMZ13",
    "width": 3840,
    "height": 2160,
    "physicalWidth": 600,
    "physicalHeight": 340,
    "refreshRate": 59.99700,
    "x": 0,
    "y": 0,
    "activeWorkspace": {
        "address": "name:web",
        "type": "normal",
        "name": "web"
    },
    "specialWorkspace": {
        "address": "",
        "type": "special",
        "name": ""
    },
    "reserved": [0, 30, 0, 0],
    "scale": 1.5,
    "transform": 0,
    "focused": true,
    "dpmsStatus": true,
    "vrr": false,
    "solitary": "0",
    "solitaryBlockedBy": ["CANDIDATE"],
    "activelyTearing": false,
    "tearingBlockedBy": ["NOT_TORN","USER","CANDIDATE"],
    "directScanoutTo": "0",
    "directScanoutBlockedBy": ["USER","CANDIDATE"],
    "disabled": false,
    "currentFormat": "XRGB8888",
    "mirrorOf": "none",
    "availableModes": ["3840x2160@60.00Hz","3840x2160@30.00Hz","2560x1440@59.95Hz"],
    "colorManagementPreset": "srgb",
    "sdrBrightness": 1,
    "sdrSaturation": 1,
    "sdrMinLuminance": 0.2,
    "sdrMaxLuminance": 80,
    "hardwareCursorsInUse": true,
    "hardwareDetails": {
        "backend": "drm",
        "hdr": false,
        "chroma": false,
        "bt2020": false,
        "vrrCapable": true
    }
},{
    "id": 1,
    "name": "HDMI-A-1",
    "description": "Samsung Electric Company LS27A600U",
    "make": "Samsung Electric Company",
    "model": "LS27A600U",
    "serial": "",
    "width": 2560,
    "height": 1440,
    "physicalWidth": 600,
    "physicalHeight": 340,
    "refreshRate": 74.97100,
    "x": 2560,
    "y": 0,
    "activeWorkspace": {
        "address": "5",
        "id": 5,
        "type": "normal",
        "name": "mail"
    },
    "specialWorkspace": {
        "address": "special:scratch",
        "type": "special",
        "name": "special:scratch"
    },
    "reserved": [0, 30, 0, 0],
    "scale": 1,
    "transform": 0,
    "focused": false,
    "dpmsStatus": true,
    "vrr": false,
    "solitary": "0",
    "solitaryBlockedBy": ["CANDIDATE"],
    "activelyTearing": false,
    "tearingBlockedBy": ["NOT_TORN","USER","CANDIDATE"],
    "directScanoutTo": "0",
    "directScanoutBlockedBy": ["USER","CANDIDATE"],
    "disabled": false,
    "currentFormat": "XRGB8888",
    "mirrorOf": "none",
    "availableModes": [],
    "colorManagementPreset": "srgb",
    "sdrBrightness": 1,
    "sdrSaturation": 1,
    "sdrMinLuminance": 0.2,
    "sdrMaxLuminance": 80,
    "hardwareCursorsInUse": true,
    "hardwareDetails": {
        "backend": "drm",
        "hdr": false,
        "chroma": false,
        "bt2020": false,
        "vrrCapable": false
    }
}]
)";

const char* const workspaces_answer_0_57_format = R"([{
    "address": "2",
    "id": 2,
    "type": "normal",
    "name": "2",
    "monitor": "DP-1",
    "monitorID": 0,
    "windows": 3,
    "hasfullscreen": false,
    "lastwindow": "0x5618e4c3d2a0",
    "lastwindowtitle": "tarsel — nvim src/bar/layout.cpp",
    "ispersistent": false,
    "tiledLayout": "dwindle"
},{
    "address": "special:scratch",
    "type": "special",
    "name": "special:scratch",
    "monitor": "HDMI-A-1",
    "monitorID": 1,
    "windows": 1,
    "hasfullscreen": false,
    "lastwindow": "0x5618e4b11f70",
    "lastwindowtitle": "scratch",
    "ispersistent": false,
    "tiledLayout": "dwindle"
},{
    "address": "5",
    "id": 5,
    "type": "normal",
    "name": "mail",
    "monitor": "HDMI-A-1",
    "monitorID": 1,
    "windows": 0,
    "hasfullscreen": false,
    "lastwindow": "0x0",
    "lastwindowtitle": "",
    "ispersistent": true,
    "tiledLayout": "dwindle"
},{
    "address": "name:web",
    "type": "normal",
    "name": "web",
    "monitor": "DP-1",
    "monitorID": 0,
    "windows": 2,
    "hasfullscreen": false,
    "lastwindow": "0x5618e4d02b40",
    "lastwindowtitle": "Hyprland Wiki — Firefox",
    "ispersistent": false,
    "tiledLayout": "dwindle"
}])";

// Window titles are printed by Hyprland byte for byte, whatever encoding the
// application used; EDID descriptions likewise. Members the bar does not read
// must not spoil the answer.
const char* const workspaces_answer_with_raw_titles =
    "[{\n"
    "    \"id\": 1,\n"
    "    \"name\": \"1\",\n"
    "    \"monitor\": \"DP-1\",\n"
    "    \"monitorID\": 0,\n"
    "    \"windows\": 2,\n"
    "    \"hasfullscreen\": false,\n"
    "    \"lastwindow\": \"0x5618e4c3d2a0\",\n"
    "    \"lastwindowtitle\": \"Menu caf\xe9 - LibreOffice Writer\"\n"
    "},{\n"
    "    \"id\": 4,\n"
    "    \"name\": \"docs \xe9t\xe9\",\n"
    "    \"monitor\": \"DP-1\",\n"
    "    \"monitorID\": 0,\n"
    "    \"windows\": 1,\n"
    "    \"hasfullscreen\": true,\n"
    "    \"lastwindow\": \"0x5618e4b11f70\",\n"
    "    \"lastwindowtitle\": \"Price: 12 \xe2\x82\"\n"
    "}]";

const char* const monitors_answer_with_raw_description =
    "[{\n"
    "    \"id\": 0,\n"
    "    \"name\": \"DP-1\",\n"
    "    \"description\": \"Soci\xe9t\xe9 Ecran 27 \xe2\x82\",\n"
    "    \"make\": \"Soci\xe9t\xe9\",\n"
    "    \"model\": \"Ecran 27\",\n"
    "    \"width\": 2560,\n"
    "    \"height\": 1440,\n"
    "    \"activeWorkspace\": {\n"
    "        \"id\": 4,\n"
    "        \"name\": \"docs \xe9t\xe9\"\n"
    "    },\n"
    "    \"focused\": true\n"
    "}]\n";

TEST(RecordsTest, InvalidUtf8InAnswersIsReplacedNotFatal) {
    EXPECT_THAT(decode_workspaces(workspaces_answer_with_raw_titles),
                ElementsAre(Workspace{1, "1", "DP-1"}, Workspace{4, "docs \uFFFDt\uFFFD", "DP-1"}));
    EXPECT_THAT(decode_monitors(monitors_answer_with_raw_description),
                ElementsAre(Monitor{"DP-1", {4}, std::nullopt, 2560, 1440}));
}

TEST(RecordsTest, DecodesWholeAnswersOfEachShape) {
    EXPECT_THAT(decode_monitors(older_shape_monitors_answer),
                ElementsAre(Monitor{"DP-1", {2}, 1.5, 3840, 2160}, Monitor{"HDMI-A-1", {5}, 1.0, 2560, 1440}));
    EXPECT_THAT(decode_workspaces(older_shape_workspaces_answer),
                ElementsAre(Workspace{2, "2", "DP-1"}, Workspace{-98, "special:scratch", "HDMI-A-1"},
                            Workspace{5, "mail", "HDMI-A-1"}));
    // The named workspace DP-1 shows has no number, and neither the
    // scratchpad nor the named workspace is listed.
    EXPECT_THAT(decode_monitors(monitors_answer_0_57_format),
                ElementsAre(Monitor{"DP-1", {}, 1.5, 3840, 2160}, Monitor{"HDMI-A-1", {5}, 1.0, 2560, 1440}));
    EXPECT_THAT(decode_workspaces(workspaces_answer_0_57_format),
                ElementsAre(Workspace{2, "2", "DP-1"}, Workspace{5, "mail", "HDMI-A-1"}));
}

// One desktop in one shape: DP-1's active and special workspace as the
// monitors answer gives them, and the records of the workspaces answer. A
// row expects both answers decoded, or both refused (empty lists).
struct ShapeCase {
    const char* name;
    std::string active_workspace;
    std::string special_workspace;
    std::vector<Monitor> expected_monitors;
    std::string workspaces;
    std::vector<Workspace> expected_workspaces;
};

void PrintTo(const ShapeCase& row, std::ostream* out) { *out << row.name; }

class WorkspaceShapeTest : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(WorkspaceShapeTest, Decodes) {
    const ShapeCase& row = GetParam();
    EXPECT_EQ(decode_monitors(R"([{"id":0,"name":"DP-1","activeWorkspace":)" + row.active_workspace +
                              R"(,"specialWorkspace":)" + row.special_workspace + R"(,"scale":1}])"),
              row.expected_monitors);
    EXPECT_EQ(decode_workspaces("[" + row.workspaces + "]"), row.expected_workspaces);
}

// Hyprland up to 0.56: ids only; special workspaces from -98, named ones
// from -1337 down, 0 for no special workspace.
const std::string legacy_one = R"({"id":1,"name":"1","monitor":"DP-1"})";
const std::string legacy_active_one = R"({"id":1,"name":"1"})";
const std::string legacy_no_special = R"({"id":0,"name":""})";
const std::string legacy_scratchpad = R"({"id":-98,"name":"special:magic","monitor":"DP-1"})";
// Hyprland 0.57.0: an address and a type, "normal" or "special", for every
// workspace, and an id only for a numbered one.
const std::string one = R"({"address":"1","id":1,"type":"normal","name":"1","monitor":"DP-1"})";
const std::string active_one = R"({"address":"1","id":1,"type":"normal","name":"1"})";
const std::string no_special = R"({"address":"","type":"special","name":""})";
const std::string scratchpad =
    R"({"address":"special:magic","type":"special","name":"special:magic","monitor":"DP-1"})";
// A record with the given members and a name, in the workspaces answer (on
// DP-1) or as a monitor's active workspace.
std::string record(const std::string& members) { return "{" + members + R"(,"name":"n","monitor":"DP-1"})"; }
std::string active(const std::string& members) { return "{" + members + R"(,"name":"n"})"; }
const std::vector<Monitor> dp1_on_one{{"DP-1", {1}, 1.0}};
const std::vector<Monitor> dp1_without_number{{"DP-1", {}, 1.0}};
const std::vector<Monitor> refused_monitors{};
const std::vector<Workspace> refused_workspaces{};

INSTANTIATE_TEST_SUITE_P(
    Shapes, WorkspaceShapeTest,
    ::testing::Values(
        ShapeCase{"LegacyScratchpadPresent",
                  legacy_active_one,
                  legacy_no_special,
                  dp1_on_one,
                  legacy_one + "," + legacy_scratchpad,
                  {{1, "1", "DP-1"}, {-98, "special:magic", "DP-1"}}},
        ShapeCase{"LegacySpecialWorkspaceShown",
                  legacy_active_one,
                  R"({"id":-98,"name":"special:magic"})",
                  dp1_on_one,
                  legacy_one + "," + legacy_scratchpad,
                  {{1, "1", "DP-1"}, {-98, "special:magic", "DP-1"}}},
        ShapeCase{"LegacyNamedWorkspaceActive",
                  R"({"id":-1337,"name":"web"})",
                  legacy_no_special,
                  {{"DP-1", {-1337}, 1.0}},
                  legacy_one + R"(,{"id":-1337,"name":"web","monitor":"DP-1"})",
                  {{1, "1", "DP-1"}, {-1337, "web", "DP-1"}}},
        // Without an address, a record still needs its id, whatever its type.
        ShapeCase{"LegacyRecordWithoutIdRefused", R"({"name":"1"})", legacy_no_special, refused_monitors,
                  legacy_one + R"(,{"name":"2","monitor":"DP-1"})", refused_workspaces},
        ShapeCase{"TypeWithoutAddressRefused", active(R"("type":"normal")"), no_special, refused_monitors,
                  one + "," + record(R"("type":"normal")"), refused_workspaces},
        ShapeCase{"ScratchpadPresent", active_one, no_special, dp1_on_one, one + "," + scratchpad, {{1, "1", "DP-1"}}},
        ShapeCase{"SpecialWorkspaceShown",
                  active_one,
                  R"({"address":"special:magic","type":"special","name":"special:magic"})",
                  dp1_on_one,
                  one + "," + scratchpad,
                  {{1, "1", "DP-1"}}},
        // A workspace that is not special, without an id, is numbered by an
        // address that is a number: a button, and highlighted when active.
        ShapeCase{"NormalWithoutIdNumberedByItsAddress",
                  active(R"("address":"4","type":"normal")"),
                  no_special,
                  {{"DP-1", {4}, 1.0}},
                  record(R"("address":"4","type":"normal")") + "," + record(R"("type":"normal","address":"12")"),
                  {{4, "n", "DP-1"}, {12, "n", "DP-1"}}},
        // A named workspace is a normal one whose address is no number; how
        // the compositor writes that address is not settled, so any text is
        // taken. It has no button, and the answer stands.
        ShapeCase{"NamedWorkspaceActive",
                  R"({"address":"name:web","type":"normal","name":"web"})",
                  no_special,
                  dp1_without_number,
                  one + R"(,{"address":"name:web","type":"normal","name":"web","monitor":"DP-1"},)" +
                      record(R"("address":"web","type":"normal")"),
                  {{1, "1", "DP-1"}}},
        ShapeCase{"SpecialWithADecimalAddressHasNoNumber",
                  R"({"address":"7","type":"special","name":"7"})",
                  no_special,
                  dp1_without_number,
                  one + R"(,{"address":"7","type":"special","name":"7","monitor":"DP-1"})",
                  {{1, "1", "DP-1"}}},
        ShapeCase{
            "AddressAtTheEdges",
            active(R"("address":"2147483647","type":"normal")"),
            no_special,
            {{"DP-1", {2147483647}, 1.0}},
            record(R"("address":"1","type":"normal")") + "," + record(R"("address":"2147483647","type":"normal")"),
            {{1, "n", "DP-1"}, {2147483647, "n", "DP-1"}}},
        // Only a number written as the compositor writes one, within the
        // range of a numbered workspace, is one; any other address is none,
        // and does not refuse the answer.
        ShapeCase{
            "AddressNotACanonicalNumberIsNoNumber",
            active(R"("address":"04","type":"normal")"),
            no_special,
            dp1_without_number,
            one + "," + record(R"("address":"04","type":"normal")") + "," + record(R"("address":"0","type":"normal")") +
                "," + record(R"("address":"-4","type":"normal")") + "," + record(R"("address":"+4","type":"normal")") +
                "," + record(R"("address":" 4","type":"normal")") + "," + record(R"("address":"4 ","type":"normal")") +
                "," + record(R"("address":"4.0","type":"normal")") + "," + record(R"("address":"","type":"normal")") +
                "," + record(R"("address":"2147483648","type":"normal")") + "," +
                record(R"("address":"four","type":"normal")"),
            {{1, "1", "DP-1"}}},
        // A type this program has never seen is not a malformed answer, and
        // only "special" keeps an address from being a number; a record
        // without a type is read as one that is not special.
        ShapeCase{"TypeNeverSeenBefore",
                  active(R"("address":"3","type":"floating")"),
                  no_special,
                  {{"DP-1", {3}, 1.0}},
                  one + "," + record(R"("address":"3","type":"floating")") + "," +
                      record(R"("address":"name:x","type":"floating")"),
                  {{1, "1", "DP-1"}, {3, "n", "DP-1"}}},
        ShapeCase{"NoTypeMember",
                  active(R"("address":"5")"),
                  no_special,
                  {{"DP-1", {5}, 1.0}},
                  record(R"("address":"5")") + "," + record(R"("address":"web")"),
                  {{5, "n", "DP-1"}}},
        ShapeCase{"IdTakenOverAddress",
                  R"({"address":"3","id":4,"type":"normal","name":"4"})",
                  no_special,
                  {{"DP-1", {4}, 1.0}},
                  record(R"("address":"3","id":4,"type":"normal")") + "," +
                      record(R"("address":"special:x","id":-99,"type":"special")"),
                  {{4, "n", "DP-1"}, {-99, "n", "DP-1"}}},
        // Wrong types, repeated members and malformed text refuse the answer
        // in this shape as in the older one, whether an id is there or not.
        ShapeCase{"AddressNotAString", R"({"address":1,"id":1,"type":"normal","name":"1"})", no_special,
                  refused_monitors, one + "," + record(R"("address":2,"type":"normal")"), refused_workspaces},
        ShapeCase{"TypeNotAString", R"({"address":"1","id":1,"type":null,"name":"1"})", no_special, refused_monitors,
                  one + "," + record(R"("address":"name:x","type":["normal"])"), refused_workspaces},
        ShapeCase{"RepeatedAddressOrType", active(R"("address":"1","address":"1","type":"normal")"), no_special,
                  refused_monitors, one + "," + record(R"("address":"name:x","type":"normal","type":"normal")"),
                  refused_workspaces},
        ShapeCase{"InvalidEscapeInAddress", active(R"("address":"name:\x","type":"normal")"), no_special,
                  refused_monitors, one + "," + record(R"("address":"\u12","type":"normal")"), refused_workspaces},
        ShapeCase{"MalformedSpecialWorkspace", active_one, R"({"address":"special:magic","type":"special",})",
                  refused_monitors, one + R"(,{"address":"special:magic","type":"special","name":,"monitor":"DP-1"})",
                  refused_workspaces}),
    [](const auto& info) { return std::string(info.param.name); });

struct MonitorCase {
    const char* name;
    std::string json;
    std::vector<Monitor> expected;  // empty: the whole answer is rejected
};

// Cases are named in failure messages instead of dumped as bytes.
void PrintTo(const MonitorCase& row, std::ostream* out) { *out << row.name; }

class MonitorDecodingTest : public ::testing::TestWithParam<MonitorCase> {};

TEST_P(MonitorDecodingTest, Decodes) { EXPECT_EQ(decode_monitors(GetParam().json), GetParam().expected); }

const std::vector<Monitor> dp1{{"DP-1", {1}}};

INSTANTIATE_TEST_SUITE_P(
    Rules, MonitorDecodingTest,
    ::testing::Values(
        MonitorCase{"EmptyArrayWithNewline", "[]\n", {}},
        MonitorCase{"LeadingAndTrailingWhitespace",
                    " \t\r\n[{\"name\":\"DP-1\",\"activeWorkspace\":{\"id\":1}}] \r\n\t", dp1},
        MonitorCase{"ObjectAtTopLevel", R"({"name":"DP-1","activeWorkspace":{"id":1}})", {}},
        MonitorCase{"ScalarAtTopLevel", "1", {}}, MonitorCase{"NullAtTopLevel", "null", {}},
        MonitorCase{"SecondValueAfterArray", "[] []", {}}, MonitorCase{"TextAfterArray", "[]x", {}},
        MonitorCase{"ArrayNotClosed", R"([{"name":"DP-1","activeWorkspace":{"id":3}})", {}},
        MonitorCase{"ExtraClosingBracket", R"([["DP-1",[1]]] ])", {}},
        // A stray colon after a skipped string, where stepping over the
        // string by brackets alone would run on into the next object and
        // take its "id" for the active workspace's.
        MonitorCase{"StrayColonAfterSkippedString", R"([{"name":"DP-1","activeWorkspace":{"x":"n":"2"},"id":2}}])", {}},
        MonitorCase{"WhitespaceThenValueAfterRecords", "[[\"DP-1\",[1]]]\n \"x\"", {}},
        MonitorCase{"NotJson", "Couldn't connect to the compositor", {}}, MonitorCase{"EmptyAnswer", "", {}},
        MonitorCase{
            "UnknownMembersOfAnyShapeSkipped",
            R"([{"x":{"a":[1,{"b":null}],"c":"d"},"name":"DP-1","y":[[]],"activeWorkspace":{"name":"1","id":1,"z":true}}])",
            dp1},
        MonitorCase{"ArrayFormAtEveryLevel", R"([["DP-1",[1]]])", dp1},
        MonitorCase{"ArrayFormMixedWithObjects",
                    R"([["DP-1",{"id":1}],{"name":"DP-2","activeWorkspace":[2]}])",
                    {{"DP-1", {1}}, {"DP-2", {2}}}},
        MonitorCase{"ArrayFormTooShort", R"([["DP-1"]])", {}},
        MonitorCase{"ArrayFormWithScale", R"([["DP-1",[1],1.25]])", {{"DP-1", {1}, 1.25}}},
        MonitorCase{"ArrayFormWithScaleAndSize", R"([["DP-1",[1],1.25,2560,1440]])", {{"DP-1", {1}, 1.25, 2560, 1440}}},
        MonitorCase{"ArrayFormTooLong", R"([["DP-1",[1],1,2560,1440,3]])", {}},
        // The scale is decoded as the compositor writes it, and a record
        // without one still decodes (the rows above have none).
        MonitorCase{"ScaleWithTwoDecimals",
                    R"([{"name":"DP-1","activeWorkspace":{"id":1},"scale":1.00},)"
                    R"({"name":"DP-2","scale":1.50,"activeWorkspace":{"id":2}}])",
                    {{"DP-1", {1}, 1.0}, {"DP-2", {2}, 1.5}}},
        MonitorCase{
            "ScaleAsInteger", R"([{"name":"DP-1","activeWorkspace":{"id":1},"scale":2}])", {{"DP-1", {1}, 2.0}}},
        MonitorCase{"ScaleWithExponent",
                    R"([{"scale":125e-2,"name":"DP-1","activeWorkspace":{"id":1}}])",
                    {{"DP-1", {1}, 1.25}}},
        // Not a number: no scale, but the bars stay; malformed is still
        // malformed, and a second scale is a repeated field like any other.
        MonitorCase{"ScaleAsStringIsNoScale", R"([{"name":"DP-1","activeWorkspace":{"id":1},"scale":"2"}])", dp1},
        MonitorCase{"ScaleAsNullIsNoScale", R"([{"name":"DP-1","activeWorkspace":{"id":1},"scale":null}])", dp1},
        // The size likewise, and a size no output has (none, a fraction,
        // beyond an int32) is no size either; each member stands alone.
        MonitorCase{"SizeAtTheEdges",
                    R"([{"name":"DP-1","width":1,"activeWorkspace":{"id":1},"height":2147483647}])",
                    {{"DP-1", {1}, std::nullopt, 1, 2147483647}}},
        MonitorCase{"SizeThatNoOutputHasIsNoSize",
                    R"([{"name":"DP-1","activeWorkspace":{"id":1},"width":"1920","height":1080},)"
                    R"({"name":"DP-2","activeWorkspace":{"id":2},"width":1920,"height":null},)"
                    R"({"name":"DP-3","activeWorkspace":{"id":3},"width":0,"height":-1080},)"
                    R"({"name":"DP-4","activeWorkspace":{"id":4},"width":1920.5,"height":2147483648}])",
                    {{"DP-1", {1}, std::nullopt, std::nullopt, 1080},
                     {"DP-2", {2}, std::nullopt, 1920, std::nullopt},
                     {"DP-3", {3}},
                     {"DP-4", {4}}}},
        MonitorCase{"SizeAsMalformedValue", R"([{"name":"DP-1","activeWorkspace":{"id":1},"width":{"a":}}])", {}},
        MonitorCase{"SizeBeyond64Bits", R"([["DP-1",[1],1,22147483647144836481]])", {}},
        MonitorCase{"RepeatedSize", R"([{"name":"DP-1","activeWorkspace":{"id":1},"height":1,"height":1}])", {}},
        MonitorCase{"ScaleAsMalformedValue", R"([{"name":"DP-1","activeWorkspace":{"id":1},"scale":[1,]}])", {}},
        MonitorCase{"ScaleOutOfRange", R"([{"name":"DP-1","activeWorkspace":{"id":1},"scale":1e400}])", {}},
        MonitorCase{"ScaleBeyond64Bits", R"([["DP-1",[1],22147483647144836481]])", {}},
        MonitorCase{"RepeatedScale", R"([{"name":"DP-1","activeWorkspace":{"id":1},"scale":1,"scale":1}])", {}},
        MonitorCase{"MissingActiveWorkspace", R"([{"name":"DP-1","activeWorkspace":{"id":1}},{"name":"DP-2"}])", {}},
        MonitorCase{"NullActiveWorkspace", R"([{"name":"DP-1","activeWorkspace":null}])", {}},
        MonitorCase{"KeyDiffersInCase", R"([{"Name":"DP-1","activeWorkspace":{"id":1}}])", {}},
        MonitorCase{"EscapedKeyMatches", R"([{"n\u0061me":"DP-1","activeWorkspace":{"id":1}}])", dp1},
        // A window title with quotes is written with escapes: an answer
        // holding any is read as carefully throughout, and still decodes.
        MonitorCase{"EscapesInSkippedMembers",
                    R"([{"title":"say \"hi\" \\ \u00e9","t\u0069tle":{"k\"":["\n"]},"name":"DP-1",)"
                    R"("activeWorkspace":{"id":1,"last":"\"x\""}}])",
                    dp1},
        MonitorCase{"RepeatedField", R"([{"name":"DP-1","name":"DP-1","activeWorkspace":{"id":1}}])", {}},
        MonitorCase{"RepeatedNestedField", R"([{"name":"DP-1","activeWorkspace":{"id":1,"id":1}}])", {}},
        MonitorCase{"RecordAsString", R"(["DP-1"])", {}}, MonitorCase{"RecordAsNull", "[null]", {}},
        MonitorCase{"NameAsNumber", R"([{"name":1,"activeWorkspace":{"id":1}}])", {}},
        MonitorCase{"NameAsNull", R"([{"name":null,"activeWorkspace":{"id":1}}])", {}},
        MonitorCase{
            "EscapesInTextDecoded", R"([{"name":"D\"P\u00e9\n","activeWorkspace":{"id":1}}])", {{"D\"P\u00e9\n", {1}}}},
        // Each maximal invalid subpart becomes one U+FFFD: a lone byte, a
        // Latin-1 letter, a sequence cut just before the closing quote, a
        // surrogate (three subparts) and an overlong form (two).
        MonitorCase{
            "InvalidUtf8InNameReplaced",
            "[[\"\xff\",[1]],[\"caf\xe9\",[2]],[\"\xe2\x82\",[3]],[\"\xed\xa0\x80\",[4]],[\"\xc0\xaf\",[5]]]",
            {{"\uFFFD", {1}}, {"caf\uFFFD", {2}}, {"\uFFFD", {3}}, {"\uFFFD\uFFFD\uFFFD", {4}}, {"\uFFFD\uFFFD", {5}}}},
        MonitorCase{
            "InvalidUtf8DoesNotHideAStructuralFault", "[{\"name\":\"\xe9\",\"activeWorkspace\":{\"id\":1.5}}]", {}},
        MonitorCase{"IdWithFraction", R"([{"name":"DP-1","activeWorkspace":{"id":1.0}}])", {}},
        MonitorCase{"IdWithExponent", R"([{"name":"DP-1","activeWorkspace":{"id":1e2}}])", {}},
        MonitorCase{"IdAsString", R"([{"name":"DP-1","activeWorkspace":{"id":"1"}}])", {}},
        MonitorCase{"IdAboveRange", R"([{"name":"DP-1","activeWorkspace":{"id":2147483648}}])", {}},
        MonitorCase{"IdBelowRange", R"([{"name":"DP-1","activeWorkspace":{"id":-2147483649}}])", {}},
        MonitorCase{"IdHugeUnsigned", R"([{"name":"DP-1","activeWorkspace":{"id":18446744073709551615}}])", {}},
        MonitorCase{"IdAtTheEdges",
                    R"([["a",[2147483647]],["b",[-2147483648]]])",
                    {{"a", {2147483647}}, {"b", {-2147483648}}}}),
    [](const auto& info) { return std::string(info.param.name); });

struct WorkspaceCase {
    const char* name;
    std::string json;
    std::vector<Workspace> expected;
};

void PrintTo(const WorkspaceCase& row, std::ostream* out) { *out << row.name; }

class WorkspaceDecodingTest : public ::testing::TestWithParam<WorkspaceCase> {};

TEST_P(WorkspaceDecodingTest, Decodes) { EXPECT_EQ(decode_workspaces(GetParam().json), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Rules, WorkspaceDecodingTest,
    ::testing::Values(WorkspaceCase{"ArrayFormInFieldOrder", R"([[3,"3","DP-1"]])", {{3, "3", "DP-1"}}},
                      WorkspaceCase{"ArrayFormMissingMonitor", R"([[3,"3"]])", {}},
                      WorkspaceCase{"ArrayFormWrongOrder", R"([["3",3,"DP-1"]])", {}},
                      // The members of the 0.57 shape may follow the others.
                      WorkspaceCase{"ArrayFormWithAddressAndType",
                                    R"([[3,"3","DP-1","3","normal"],[4,"4","DP-1"]])",
                                    {{3, "3", "DP-1"}, {4, "4", "DP-1"}}},
                      WorkspaceCase{"ArrayFormTooLong", R"([[3,"3","DP-1","3","normal",1]])", {}},
                      WorkspaceCase{"MissingName", R"([{"id":1,"monitor":"DP-1"}])", {}},
                      WorkspaceCase{"OneBadRecordEmptiesAll",
                                    R"([{"id":1,"name":"1","monitor":"DP-1"},{"id":2,"name":"2","monitor":7}])",
                                    {}},
                      WorkspaceCase{"NegativeIdsDecode",
                                    R"([{"id":-98,"name":"special","monitor":"DP-1"}])",
                                    {{-98, "special", "DP-1"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// A member the bar skips is still read as JSON: a malformed one, before or
// after the fields the bar takes, refuses the whole answer.
struct SkippedMemberCase {
    const char* name;
    const char* member;
};

class MalformedSkippedMemberTest : public ::testing::TestWithParam<SkippedMemberCase> {};

TEST_P(MalformedSkippedMemberTest, RefusesTheAnswer) {
    const std::string member = GetParam().member;
    const std::string fields = R"("name":"DP-1","activeWorkspace":{"id":1})";
    // The same answer with a well-formed member in its place decodes, so
    // what refuses it is the malformed member alone.
    ASSERT_THAT(decode_monitors("[{\"x\":[1,{\"a\":null}]," + fields + "}]"), ElementsAre(Monitor{"DP-1", {1}}));
    EXPECT_THAT(decode_monitors("[{" + member + "," + fields + "}]"), IsEmpty()) << "before the fields";
    EXPECT_THAT(decode_monitors("[{" + fields + "," + member + "}]"), IsEmpty()) << "after the fields";
    EXPECT_THAT(decode_monitors("[{" + fields + R"(,"activeWorkspace2":{)" + member + "}}]"), IsEmpty())
        << "in a nested object";
}

INSTANTIATE_TEST_SUITE_P(
    Rules, MalformedSkippedMemberTest,
    ::testing::Values(SkippedMemberCase{"CutAtom", R"("x":tru)"}, SkippedMemberCase{"MisspeltNull", R"("x":nul1)"},
                      SkippedMemberCase{"LeadingZero", R"("x":01)"}, SkippedMemberCase{"BareMinus", R"("x":-)"},
                      SkippedMemberCase{"FractionWithoutDigits", R"("x":1.)"},
                      SkippedMemberCase{"UnknownEscapeInValue", R"("x":"a\qb")"},
                      SkippedMemberCase{"UnknownEscapeInKey", R"("a\qb":1)"},
                      SkippedMemberCase{"LoneSurrogateEscape", R"("x":"\ud800")"},
                      SkippedMemberCase{"ArrayClosedByBrace", R"("x":[1})"},
                      SkippedMemberCase{"MissingComma", R"("x":[1 2])"},
                      SkippedMemberCase{"TrailingComma", R"("x":[1,])"},
                      SkippedMemberCase{"MissingColon", R"("x":{"a" 1})"},
                      SkippedMemberCase{"KeyNotAString", R"("x":{1:2})"}, SkippedMemberCase{"BareWord", R"("x":yes)"},
                      SkippedMemberCase{"AtomRunsOn", R"("x":truex)"}, SkippedMemberCase{"NumberRunsOn", R"("x":1x)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RecordsTest, DeepNestingInSkippedMemberIsHandled) {
    // Far deeper than any real answer: refused as a whole, without a crash.
    std::string deep = "[{\"name\":\"DP-1\",\"activeWorkspace\":{\"id\":1},\"x\":";
    deep += std::string(5000, '[') + std::string(5000, ']') + "}]";
    EXPECT_THAT(decode_monitors(deep), IsEmpty());
}

TEST(RecordsTest, ModerateNestingInSkippedMemberDecodes) {
    // Deeper than any answer the compositor prints today, but within reason:
    // a member the bar skips must not cost it the whole answer.
    std::string nested = "[{\"name\":\"DP-1\",\"activeWorkspace\":{\"id\":1},\"x\":";
    nested += std::string(30, '[') + "1" + std::string(30, ']') + "}]";
    EXPECT_THAT(decode_monitors(nested), ElementsAre(Monitor{"DP-1", {1}}));
}

}  // namespace
}  // namespace tarsel::compositor

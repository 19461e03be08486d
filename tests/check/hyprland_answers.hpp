#pragma once

// Hyprland 0.57.0's answers to `hyprctl -j version` and `hyprctl -j status`.
// Where each part comes from:
// - member names and their order, and the status's leading blank line: the
//   format strings of Debian's 0.57.0 binary;
// - the commit and its message: what Debian's 0.57.0 hyprctl says of itself
//   (`hyprctl version`, as the real-panels stage logs it);
// - the version and tag: the release's;
// - the commit date and count, the library versions, the ABI hash, the
//   configuration provider and the backend: plausible values of the right
//   kind, not copied from a running compositor.

#include <string>

namespace tarsel::check {

inline const std::string version_0_57 = R"({
    "branch": "",
    "commit": "0aa6745f705f2c4b0a5004eb019ef76e5bbdb426",
    "version": "0.57.0",
    "dirty": false,
    "commit_message": "VERSION: bump to 0.57.0",
    "commit_date": "Wed Oct 28 10:37:05 2026",
    "tag": "v0.57.0",
    "commits": "7978",
    "buildAquamarine": "0.10.0",
    "buildHyprlang": "0.6.8",
    "buildHyprutils": "0.14.3",
    "buildHyprcursor": "0.1.13",
    "buildHyprgraphics": "0.5.1",
    "systemAquamarine": "0.10.0",
    "systemHyprlang": "0.6.8",
    "systemHyprutils": "0.14.3",
    "systemHyprcursor": "0.1.13",
    "systemHyprgraphics": "0.5.1",
    "abiHash": "0aa6745f705f2c4b0a5004eb019ef76e5bbdb426_aq_0.10_hu_0.14_hg_0.5_hc_0.1_hlg_0.6",
    "flags": []
}
)";

inline const std::string status_0_57 = "\n{\n    \"configProvider\": \"lua\",\n    \"backend\": \"drm\"\n}\n";

}  // namespace tarsel::check

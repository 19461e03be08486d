#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string_view>
#include <variant>

#include "base/error.hpp"
#include "base/unique_fd.hpp"

namespace tarsel::panels {

// The file whose lock marks the one supervisor of a Hyprland session:
// <runtime folder>/tarsel-<signature>.lock, or tarsel.lock when no signature
// is known. Nothing when there is no usable runtime folder (unset, empty or
// relative): a Hyprland session always has one, since the compositor's own
// sockets live there, so a supervisor without it runs unlocked. Bytes of the
// signature other than letters, digits, '_', '-' and '.' are written as %XX,
// so that a '/' can never reach another folder and distinct signatures stay
// distinct.
std::optional<std::filesystem::path> supervisor_lock_path(std::optional<std::string_view> runtime_folder,
                                                          std::optional<std::string_view> instance_signature);
// The same for this process's XDG_RUNTIME_DIR and HYPRLAND_INSTANCE_SIGNATURE.
std::optional<std::filesystem::path> supervisor_lock_path_from_environment();

// The lock of a running supervisor, held as long as this object lives (and
// by the kernel until the process ends, however it ends). It is an
// open-file-description lock: it belongs to this object's descriptor, so
// the process closing another descriptor of the same file (as
// supervisor_lock_holder does) leaves it held. The descriptor is
// close-on-exec, so a panel, which is a fork that execs at once, cannot keep
// it alive after its supervisor died.
class SupervisorLock {
public:
    explicit SupervisorLock(UniqueFd fd) : fd_(std::move(fd)) {}

private:
    UniqueFd fd_;
};

// Another process or open file holds the lock: the pid its holder wrote
// into the file, or 0 when the file does not say.
struct HeldBy {
    pid_t pid = 0;
    bool operator==(const HeldBy&) const = default;
};

// Takes the lock without waiting and writes this process's pid into the
// file, or names the process that holds it. Errors are those of opening or
// locking the file.
Result<std::variant<SupervisorLock, HeldBy>> take_supervisor_lock(const std::filesystem::path& path);

// Who holds the lock, without taking it or creating the file: nothing when
// no process does.
Result<std::optional<HeldBy>> supervisor_lock_holder(const std::filesystem::path& path);

}  // namespace tarsel::panels

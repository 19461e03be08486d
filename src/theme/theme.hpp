#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "terminal/colour.hpp"
#include "terminal/palette.hpp"
#include "terminal/writer.hpp"

namespace tarsel::theme {

enum class RefreshResult { changed, unchanged };

// Ten times kitty's own fully commented kitty.conf; a theme file larger than
// this is taken as unreadable rather than read whole every second.
inline constexpr std::size_t theme_file_size_limit = 1024 * 1024;

// The whole text of a theme file. Only a regular file of at most
// theme_file_size_limit bytes is read; anything else is an error, and a file
// that does not exist is one with code ENOENT.
Result<std::string> read_theme_file(const std::string& path);

// The current desktop theme as pushed into the terminal, and the highlight
// colour derived from it.
class Theme {
public:
    using TimeSource = std::function<std::chrono::steady_clock::time_point()>;

    // The folders from XDG_CONFIG_HOME and HOME (theme_folder.hpp); reads no
    // file, writes nothing.
    Theme();
    // The theme files are looked for in `folders` in order. The time source
    // is the monotonic clock except in tests.
    explicit Theme(const std::vector<std::string>& folders, TimeSource now = &std::chrono::steady_clock::now);

    // Looks at the theme files at most once a second (monotonic clock) and
    // pushes their colours when the recognised content changed: one append
    // and one flush per change, nothing at all otherwise. The only error is
    // the writer's.
    Result<RefreshResult> refresh(terminal::TerminalWriter& writer);

    // The files looked for, in order (theme_folder.hpp).
    const std::vector<std::string>& files() const { return files_; }
    terminal::Colour highlight() const { return highlight_; }
    const std::string& last_osc() const { return last_osc_; }

private:
    // Worked out once: they do not change, and the bar looks every second.
    std::vector<std::string> files_;
    TimeSource now_;
    // Empty until the first look, which therefore always reads the files.
    std::optional<std::chrono::steady_clock::time_point> last_check_;
    std::string last_osc_;
    terminal::Colour highlight_ = terminal::palette::grey_23;
};

}  // namespace tarsel::theme

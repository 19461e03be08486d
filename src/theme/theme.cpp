#include "theme/theme.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <expected>
#include <optional>
#include <string_view>
#include <utility>

#include "base/environment.hpp"
#include "base/system_calls.hpp"
#include "base/text.hpp"
#include "base/unique_fd.hpp"
#include "theme/theme_folder.hpp"
#include "theme/theme_text.hpp"

namespace tarsel::theme {

namespace {

// The least room offered to one read. Beyond the size fstat gives, so that
// the read that finds the end has room without the string growing first.
constexpr std::size_t theme_read_least = 512;

}  // namespace

Result<std::string> read_theme_file(const std::string& path) {
    // O_NONBLOCK keeps open from waiting for a writer when the name is a
    // FIFO; such a file is refused below anyway, before any read.
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return std::unexpected(Error::system("open " + path, errno));
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) return std::unexpected(Error::system("stat " + path, errno));
    // A device such as /dev/zero never ends, a FIFO or socket may never
    // answer and a directory has no text: only a regular file is a theme.
    if (!S_ISREG(status.st_mode)) return std::unexpected(Error::plain(path + " is not a regular file"));

    // Read straight into the string that is returned, sized from fstat
    // (the file may still grow or shrink while it is read).
    std::string contents;
    contents.reserve(static_cast<std::size_t>(std::clamp<off_t>(status.st_size, 0, theme_file_size_limit)) +
                     theme_read_least);
    // Never more than one byte past the limit is read: that byte is enough
    // to tell a file over it, however fast it grows.
    constexpr std::size_t most_kept = theme_file_size_limit + 1;
    for (;;) {
        if (contents.capacity() - contents.size() < theme_read_least)
            contents.reserve(std::min(contents.size() * 2, most_kept));
        const std::size_t used = contents.size();
        Result<std::size_t> count = 0;
        contents.resize_and_overwrite(contents.capacity(), [&](char* data, std::size_t room) {
            count = sys::read(fd.get(), std::span(data + used, std::min(room, most_kept) - used), path);
            return used + count.value_or(0);
        });
        if (!count) return std::unexpected(std::move(count.error()));
        if (*count == 0) return contents;
        // The size is checked as the bytes arrive, not taken from fstat,
        // since the file may grow while it is read.
        if (contents.size() > theme_file_size_limit) return std::unexpected(Error::system("read " + path, EFBIG));
    }
}

namespace {

// The theme file's text, or nothing when there is none to use. The files
// are tried in order, and only a missing one sends us to the next: a file
// that exists but cannot be used means the theme is broken, not that it
// lives elsewhere.
std::optional<std::string> read_theme_text(const std::vector<std::string>& files) {
    for (const std::string& file : files) {
        auto contents = read_theme_file(file);
        if (!contents && contents.error().code == ENOENT) continue;
        if (!contents || !text::is_valid_utf8(*contents)) return std::nullopt;
        return std::move(*contents);
    }
    return std::nullopt;
}

}  // namespace

Theme::Theme() : Theme(theme_folders(environment_value("XDG_CONFIG_HOME"), environment_value("HOME"))) {}

Theme::Theme(const std::vector<std::string>& folders, TimeSource now)
    : files_(theme_files(folders)), now_(std::move(now)) {}

Result<RefreshResult> Theme::refresh(terminal::TerminalWriter& writer) {
    // The bar asks four times a second; the file system is touched at most
    // once a second.
    const auto now = now_();
    if (last_check_ && now - *last_check_ < std::chrono::seconds(1)) return RefreshResult::unchanged;
    last_check_ = now;

    const std::optional<std::string> text = read_theme_text(files_);
    if (!text) return RefreshResult::unchanged;
    ThemeColours colours = parse_theme_text(*text);
    // Nothing is written for lines that went away: the terminal keeps the
    // colours it was last given.
    if (colours.osc.empty() || colours.osc == last_osc_) return RefreshResult::unchanged;

    TARSEL_TRY(writer.append(colours.osc));
    TARSEL_TRY(writer.flush());
    // Only after the terminal took the colours, so that a failed write is
    // tried again at the next look.
    if (const auto highlight = colours.highlight()) highlight_ = *highlight;
    last_osc_ = std::move(colours.osc);
    return RefreshResult::changed;
}

}  // namespace tarsel::theme

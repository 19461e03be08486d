#include "terminal/writer.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace tarsel::terminal {

namespace {

TerminalWriter::Sink descriptor_sink(int fd) {
    return [fd](std::string_view bytes) -> Result<std::size_t> {
        for (;;) {
            const ssize_t written = ::write(fd, bytes.data(), bytes.size());
            if (written >= 0) return static_cast<std::size_t>(written);
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                return std::unexpected(Error::system("write to terminal", errno));
            // A terminal inherited in non-blocking mode with a slow reader:
            // wait until it takes more. A hang-up or error shows in the
            // next write.
            pollfd entry{fd, POLLOUT, 0};
            if (::poll(&entry, 1, -1) < 0 && errno != EINTR)
                return std::unexpected(Error::system("wait for terminal output", errno));
        }
    };
}

}  // namespace

TerminalWriter::TerminalWriter(int fd, ColourUse colours) : TerminalWriter(descriptor_sink(fd), colours) {}

// The buffer grows to the largest frame and stays there; it is not sized for
// the whole capacity up front, as most of that would never be used (a bar's
// frame is a few hundred bytes) and still be written by the first frames.
TerminalWriter::TerminalWriter(Sink sink, ColourUse colours) : sink_(std::move(sink)), colours_(colours) {}

Result<void> TerminalWriter::write_all(std::string_view bytes) {
    while (!bytes.empty()) {
        const std::size_t written = TARSEL_TRY(sink_(bytes));
        if (written == 0) return std::unexpected(Error::plain("failed to write whole buffer"));
        bytes.remove_prefix(std::min(written, bytes.size()));
    }
    return {};
}

Result<void> TerminalWriter::append(std::string_view bytes) {
    if (buffer_.size() + bytes.size() > capacity) {
        TARSEL_TRY(flush());
        // Larger than the whole buffer: straight through.
        if (bytes.size() > capacity) return write_all(bytes);
    }
    buffer_.append(bytes);
    return {};
}

Result<void> TerminalWriter::flush() {
    if (buffer_.empty()) return {};
    // The buffer is emptied even on failure: a failed frame is not retried,
    // and stale bytes must not lead the next one.
    auto result = write_all(buffer_);
    buffer_.clear();
    return result;
}

TerminalWriter::Sink string_sink(std::string& target) {
    return [&target](std::string_view bytes) -> Result<std::size_t> {
        target.append(bytes);
        return bytes.size();
    };
}

}  // namespace tarsel::terminal

#include "terminal/writer.hpp"

#include <poll.h>

#include <cerrno>

#include "base/system_calls.hpp"

namespace tarsel::terminal {

namespace {

TerminalWriter::Sink descriptor_sink(int fd) {
    return [fd](std::string_view bytes) -> Result<std::size_t> {
        for (;;) {
            auto written = sys::write(fd, bytes, "to terminal");
            if (written || (written.error().code != EAGAIN && written.error().code != EWOULDBLOCK)) return written;
            // A terminal inherited in non-blocking mode with a slow reader:
            // wait until it takes more. A hang-up or error shows in the
            // next write.
            pollfd entry{fd, POLLOUT, 0};
            TARSEL_TRY(sys::poll(std::span(&entry, 1), std::nullopt, "for terminal output"));
        }
    };
}

}  // namespace

TerminalWriter::TerminalWriter(int fd, ColourUse colours) : TerminalWriter(descriptor_sink(fd), colours) {}

// The buffer grows to the largest frame and stays there, rather than being
// sized for the whole capacity up front: the capacity bounds what is held,
// it is not a frame's expected size.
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

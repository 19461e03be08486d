#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tarsel::terminal {

// The buffered standard output every drawing command appends to. A frame is
// appended command by command and leaves in one write at its closing flush;
// earlier writes happen only when the buffer is full.
class TerminalWriter {
public:
    // Writes some prefix of the bytes; returns how many, or the error. A
    // descriptor-backed writer uses write(2); tests plug in a buffer.
    using Sink = std::function<Result<std::size_t>(std::string_view)>;

    static constexpr std::size_t capacity = 16 * 1024;

    explicit TerminalWriter(int fd);
    explicit TerminalWriter(Sink sink);

    // The process-wide writer on descriptor 1, shared by all drawing code.
    static TerminalWriter& standard_output();

    Result<void> append(std::string_view bytes);
    Result<void> flush();

    // Bytes appended but not yet written.
    std::string_view pending() const { return buffer_; }

private:
    Result<void> write_all(std::string_view bytes);

    Sink sink_;
    std::string buffer_;
};

// A writer whose output lands in a string, for tests and benchmarks.
TerminalWriter::Sink string_sink(std::string& target);

}  // namespace tarsel::terminal

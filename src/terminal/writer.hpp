#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tarsel::terminal {

// Whether colour commands carry their colour, or are written empty because
// the user asked for no colour (NO_COLOR).
enum class ColourUse { colours, suppressed };

// The buffered output every drawing command appends to. A frame is appended
// command by command and leaves in one write at its closing flush; earlier
// writes happen only when the buffer is full.
class TerminalWriter {
public:
    // Writes some prefix of the bytes; returns how many, or the error. A
    // descriptor-backed writer uses write(2); tests plug in a buffer.
    using Sink = std::function<Result<std::size_t>(std::string_view)>;

    // Bytes held before an append writes what is pending first.
    static constexpr std::size_t capacity = 16 * 1024;

    // On a descriptor the writer does not own. A descriptor left
    // non-blocking by whoever started us is waited on until it takes more,
    // never given up on.
    explicit TerminalWriter(int fd, ColourUse colours = ColourUse::colours);
    explicit TerminalWriter(Sink sink, ColourUse colours = ColourUse::colours);

    Result<void> append(std::string_view bytes);
    Result<void> flush();

    // Bytes appended but not yet written.
    std::string_view pending() const { return buffer_; }
    bool colours_suppressed() const { return colours_ == ColourUse::suppressed; }

private:
    Result<void> write_all(std::string_view bytes);

    Sink sink_;
    ColourUse colours_;
    std::string buffer_;
};

// A writer whose output lands in a string, for tests and benchmarks.
TerminalWriter::Sink string_sink(std::string& target);

}  // namespace tarsel::terminal

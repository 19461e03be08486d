#pragma once

// Helpers shared by the fuzz targets: reading structured values out of the
// fuzzer's bytes, and stopping with a readable message when a property
// fails (libFuzzer saves the input that made the process abort).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "terminal/drawing.hpp"

namespace tarsel::fuzz {

// Bytes shown with C escapes, so that control bytes are visible in a report;
// a long text is shown by its start.
inline std::string quoted(std::string_view bytes, std::size_t limit = 600) {
    const bool cut = bytes.size() > limit;
    if (cut) bytes = bytes.substr(0, limit);
    std::string out = "\"";
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte >= 0x7F) {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + (cut ? "\"..." : "\"");
}

// A property does not hold: say which, and abort so the input is kept.
[[noreturn]] inline void fail(std::string_view what) {
    std::fprintf(stderr, "\n*** property failed: %.*s\n", static_cast<int>(what.size()), what.data());
    std::abort();
}

inline void check(bool holds, std::string_view what) {
    if (!holds) fail(what);
}

// Takes values from the front of the fuzzer's input. Past the end every
// read gives zero bytes, so any input is a valid encoding of some case.
class ByteReader {
public:
    ByteReader(const std::uint8_t* data, std::size_t size) : bytes_(reinterpret_cast<const char*>(data), size) {}

    bool empty() const { return bytes_.empty(); }

    std::uint8_t byte() {
        if (bytes_.empty()) return 0;
        const auto value = static_cast<std::uint8_t>(bytes_.front());
        bytes_.remove_prefix(1);
        return value;
    }

    std::uint16_t u16() {
        const std::uint16_t low = byte();
        return static_cast<std::uint16_t>(low | (byte() << 8));
    }

    std::int32_t i32() {
        std::uint32_t value = 0;
        for (int shift = 0; shift < 32; shift += 8) value |= static_cast<std::uint32_t>(byte()) << shift;
        return static_cast<std::int32_t>(value);
    }

    // A text with a 16-bit length in front; cut short at the end of the input.
    std::string text() {
        const std::size_t length = std::min<std::size_t>(u16(), bytes_.size());
        std::string value(bytes_.substr(0, length));
        bytes_.remove_prefix(length);
        return value;
    }

    // Whatever is left.
    std::string rest() {
        std::string value(bytes_);
        bytes_ = {};
        return value;
    }

    // Any of the three colour forms: a kind byte, then index or channels.
    terminal::Colour colour() {
        const std::uint8_t kind = byte() % 3;
        const std::uint8_t first = byte();
        const std::uint8_t second = byte();
        const std::uint8_t third = byte();
        if (kind == 0) return terminal::Colour::default_colour();
        if (kind == 1) return terminal::Colour::indexed(first);
        return terminal::Colour::rgb(first, second, third);
    }

private:
    std::string_view bytes_;
};

}  // namespace tarsel::fuzz

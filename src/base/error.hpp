#pragma once

#include <expected>
#include <string>
#include <utility>

namespace tarsel {

// A failure passed up to the entry: what failed and, for a system error, the
// errno. The text is built only where it is printed.
struct Error {
    std::string what;  // the operation, e.g. "write to terminal"
    int code = 0;      // errno of a system error, 0 otherwise
    // A failure the process cannot go on from (a helper thread that cannot
    // be created): the entry ends with status 101 instead of 1.
    bool fatal = false;

    static Error system(std::string what, int code) { return Error{std::move(what), code, false}; }
    static Error plain(std::string what) { return Error{std::move(what), 0, false}; }

    bool operator==(const Error&) const = default;
};

// "what: <C library text> (os error N)" for a system error, "what" otherwise.
std::string describe(const Error& error);

// The C library's text for an errno, then " (os error N)".
std::string os_error_text(int code);

template <typename T>
using Result = std::expected<T, Error>;

}  // namespace tarsel

// Early return of the error of an expression yielding std::expected<void, E>
// (or any expected whose value is not needed), keeping the happy path flat.
#define TARSEL_TRY(expression)                                    \
    do {                                                          \
        if (auto tarsel_try_result = (expression); !tarsel_try_result) \
            return std::unexpected(std::move(tarsel_try_result.error())); \
    } while (false)

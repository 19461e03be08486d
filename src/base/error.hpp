#pragma once

#include <expected>
#include <string>
#include <utility>

namespace tarsel {

// What kind of failure an error is, which decides what the entry makes of it.
enum class ErrorKind {
    // A system call or I/O failed: the mode ends, the entry reports
    // "Error: ..." and exits with status 1.
    io,
    // A helper thread could not be created: the process cannot go on; the
    // entry reports "tarsel: ..." and exits with status 101.
    fatal_thread,
    // An external command failed; `what` is the one line shown to the user.
    command_failed,
    // A child could not be started for lack of processes, memory or
    // descriptors: a passing state, so the caller tries again later instead
    // of taking it for the command's answer. A mode that ends with it is
    // reported as `io`.
    resources_exhausted,
};

// Which step of running a program failed, for callers that report the two
// apart. Apart from the kind: a start may fail for lack of resources too.
enum class FailedStep {
    // Any other step, and every failure that is not a program's run.
    other,
    // The program could not be started: not found, not executable, a name
    // no file can have, or no process to run it in.
    start,
};

// A failure passed up to the entry: its kind, what failed (the operation,
// e.g. "write to terminal", or a failed command's report), for a system
// error the errno, and for a program's run the step that failed. The text
// is built only where it is printed.
struct Error {
    ErrorKind kind = ErrorKind::io;
    std::string what;
    int code = 0;  // errno of a system error, 0 otherwise
    FailedStep step = FailedStep::other;

    static Error system(std::string what, int code) {
        return Error{ErrorKind::io, std::move(what), code, FailedStep::other};
    }
    static Error plain(std::string what) { return Error{ErrorKind::io, std::move(what), 0, FailedStep::other}; }
    static Error thread_creation(int code) {
        return Error{ErrorKind::fatal_thread, "failed to spawn thread", code, FailedStep::other};
    }
    static Error command(std::string report) {
        return Error{ErrorKind::command_failed, std::move(report), 0, FailedStep::other};
    }
    static Error resources(std::string what, int code) {
        return Error{ErrorKind::resources_exhausted, std::move(what), code, FailedStep::other};
    }

    bool operator==(const Error&) const = default;
};

// "what: <C library text> (os error N)" for a system error, "what" otherwise.
std::string describe(const Error& error);

// The C library's text for an errno, then " (os error N)".
std::string os_error_text(int code);

template <typename T>
using Result = std::expected<T, Error>;

namespace detail {

// The value of a Result that holds one, moved out, for TARSEL_TRY; unlike
// std::expected's own accessors it may be discarded, so that a value nobody
// needs can be propagated from as a statement.
template <typename T, typename E>
T take_value(std::expected<T, E>&& result) {
    return std::move(*result);
}

template <typename E>
void take_value(std::expected<void, E>&&) {}

}  // namespace detail

}  // namespace tarsel

// Early return of an expression's error, keeping the happy path flat:
//
//   auto size = TARSEL_TRY(terminal.size());  // the value, moved out
//   TARSEL_TRY(writer.write_all(bytes));      // a Result<void> as a statement
//
// A function can only return from a statement, and a macro that is a plain
// statement cannot also hand back the value. A GCC/clang statement
// expression is both: its last expression is its value, and the `return`
// inside it leaves the enclosing function. `__extension__` tells -Wpedantic
// that the extension is meant. The expression is evaluated once, into a local
// copy, so an lvalue argument is copied rather than moved from.
#define TARSEL_TRY(expression)                                                                \
    __extension__({                                                                           \
        auto tarsel_try_result = (expression);                                                \
        if (!tarsel_try_result) return std::unexpected(std::move(tarsel_try_result.error())); \
        ::tarsel::detail::take_value(std::move(tarsel_try_result));                           \
    })

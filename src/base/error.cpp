#include "base/error.hpp"

#include <cstring>

namespace tarsel {

std::string os_error_text(int code) {
    // strerror_r in its GNU form returns a pointer that may or may not be the
    // buffer; it is always a valid, terminated text.
    char buffer[256];
    const char* text = strerror_r(code, buffer, sizeof buffer);
    return std::string(text) + " (os error " + std::to_string(code) + ")";
}

std::string describe(const Error& error) {
    if (error.code == 0) return error.what;
    return error.what + ": " + os_error_text(error.code);
}

}  // namespace tarsel

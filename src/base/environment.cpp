/*
 * Wraps getenv; the returned view points into the process's environment and owns nothing.
 */
#include "base/environment.hpp"

#include <cstdlib>

namespace tarsel {

std::optional<std::string_view> environment_value(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string_view(value);
}

}  // namespace tarsel

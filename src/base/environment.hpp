#pragma once

#include <optional>
#include <string_view>

namespace tarsel {

// The value of an environment variable, or nullopt when it is unset (an
// empty value is a value: callers tell the two apart).
std::optional<std::string_view> environment_value(const char* name);

}  // namespace tarsel

#include "bar/bar_loop.hpp"

namespace tarsel::bar {

Result<void> run_bar(const std::string&) { return std::unexpected(Error::plain("bar mode is not built yet")); }

}  // namespace tarsel::bar

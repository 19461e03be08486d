#include "supervisor/supervisor.hpp"

#include <cstdio>
#include <cstdlib>

namespace tarsel::supervisor {

void run_supervisor() {
    std::fputs("Error: supervisor mode is not built yet\n", stderr);
    std::exit(1);
}

}  // namespace tarsel::supervisor

#include "panels/power_menu_waiter.hpp"

#include <pthread.h>

#include <memory>

namespace tarsel::panels {

namespace {

// The thread's body: owns the child's handle and waits for its end.
void* wait_for_child(void* argument) {
    const std::unique_ptr<process::ChildProcess> child(static_cast<process::ChildProcess*>(argument));
    (void)process::wait_child(*child);
    return nullptr;
}

}  // namespace

Result<void> reap_in_background(process::ChildProcess child) {
    auto owned = std::make_unique<process::ChildProcess>(std::move(child));
    pthread_t thread;
    const int result = ::pthread_create(&thread, nullptr, wait_for_child, owned.get());
    if (result != 0) return std::unexpected(Error::thread_creation(result));
    owned.release();  // the thread owns it now
    ::pthread_detach(thread);
    return {};
}

}  // namespace tarsel::panels

// Detached threads with a fixed stack size.
#include "backend/threads.h"

#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "backend/stderr_line.h"

namespace backend {
namespace {

void* thread_entry(void* arg) noexcept {
    std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
    try {
        (*body)();
    } catch (const std::exception& e) {
        backend::write_stderr_line(std::string("thread ended by an exception: ") + e.what() + "\n");
        backend::abort_after_stderr();
    } catch (...) {
        backend::write_stderr_line("thread ended by an exception\n");
        backend::abort_after_stderr();
    }
    return nullptr;
}

[[noreturn]] void spawn_failed(int err) {
    backend::write_stderr_line(std::string("failed to spawn thread: ") + std::strerror(err) + "\n");
    backend::abort_after_stderr();
}

}  // namespace

int try_spawn_detached(std::function<void()> body) {
    pthread_attr_t attr;
    int err = pthread_attr_init(&attr);
    if (err != 0) return err;
    pthread_attr_setstacksize(&attr, kThreadStackBytes);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    auto* heap_body = new std::function<void()>(std::move(body));
    pthread_t tid;
    err = pthread_create(&tid, &attr, thread_entry, heap_body);
    pthread_attr_destroy(&attr);
    if (err != 0) delete heap_body;
    return err;
}

void spawn_detached(std::function<void()> body) {
    int err = try_spawn_detached(std::move(body));
    if (err != 0) spawn_failed(err);
}

}  // namespace backend

// The process-wide registry of mouse buttons and keys the program holds
// pressed, and the guard that releases what one action pressed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "backend/input_step.h"
#include "wire/reply.h"

namespace backend {

using HeldInputObserver = void (*)(const wire::HeldInputReport&);

// Set once at start-up; later calls are ignored. Until it is set, reports
// are dropped.
void set_held_input_observer(HeldInputObserver observer);

// The registry's current contents (empty when it was never used).
wire::HeldInputReport snapshot_held_input();

class HeldInputGuard {
public:
    HeldInputGuard(std::shared_ptr<InputSink> sink, std::vector<uint8_t> buttons,
                   std::vector<std::string> keys);
    HeldInputGuard(HeldInputGuard&& other) noexcept;
    HeldInputGuard& operator=(HeldInputGuard&&) = delete;
    HeldInputGuard(const HeldInputGuard&) = delete;
    HeldInputGuard& operator=(const HeldInputGuard&) = delete;
    // Releases what is still held.
    ~HeldInputGuard();

    // Sends the release steps (keys last to first, then buttons last to
    // first) through the sink that pressed them and removes the entries from
    // the registry whatever the sink delivered. Returns the delivered count;
    // 0 on every call after the first.
    uint32_t release();

    // For input that was already released by the steps themselves: removes
    // the entries from the registry without sending anything.
    void forget();

    // Like release(), for input that must not be reported released while it
    // may still be down: the entries whose release step the sink did not
    // deliver stay registered and in this guard, for a later call to try
    // again. Returns the delivered count.
    uint32_t release_what_arrives();

    // True while the guard holds entries it has not released.
    bool holding() const { return !released_; }

private:
    std::vector<InputStep> release_steps() const;

    std::shared_ptr<InputSink> sink_;
    std::vector<uint8_t> buttons_;
    std::vector<std::string> keys_;
    bool released_ = false;
};

// Registers `buttons` and `keys` as held (each at most once in the registry)
// before their press events are sent, and reports the registry.
HeldInputGuard press_held_input(std::shared_ptr<InputSink> sink, std::vector<uint8_t> buttons,
                                std::vector<std::string> keys);

// Removes entries and reports the registry.
void unregister_held_input(const std::vector<uint8_t>& buttons,
                           const std::vector<std::string>& keys);

}  // namespace backend

// Applications that do not answer, as every connection of the process saw them.
//
// An application that left a call unanswered past its time-out, and answered
// nothing since, is taken as not answering: calls to it fail at once as timed
// out instead of each waiting a time-out of its own, except that now and then
// one is sent and briefly waited for, to find out whether it answers again.
// Any answer it gives (one that came late included) ends this, and so does its
// leaving the bus.
//
// Each serving thread has a connection of its own, so what one connection saw
// is kept for the whole process, keyed by the bus and the application's unique
// name: a bus never gives a unique name twice.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string_view>

namespace linux_backend::not_answering {

using Clock = std::chrono::steady_clock;
using BusId = std::array<uint8_t, 16>;

// How long a call sent to an application taken as not answering is waited
// for before its caller is told that it timed out.
inline constexpr std::chrono::milliseconds kProbeWait{200};

enum class Admission : uint8_t {
    Send,    // nothing is known against the destination
    Probe,   // send it, and wait for it only briefly while the mark stands
    Refuse,  // fail it at once as timed out, unsent
};

// Whether any destination is marked: a cheap test for every call.
bool any() noexcept;

// What to do with a call to `name` on the bus `bus`. Only unique names are
// ever marked.
Admission admit(const BusId& bus, std::string_view name, Clock::time_point now);

// `name` left a call unanswered: the next call to it is a probe.
void mark(const BusId& bus, std::string_view name);

// A probe to `name` got no answer in time: calls are refused until `until`.
void refuse_until(const BusId& bus, std::string_view name, Clock::time_point until);

// `name` answered (or left the bus): it is served as before.
void clear(const BusId& bus, std::string_view name);

bool is_marked(const BusId& bus, std::string_view name);

}  // namespace linux_backend::not_answering

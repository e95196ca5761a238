// Applications that do not answer, as every connection of the process saw them.
//
// An application that left a call unanswered past its time-out, and answered
// nothing since, is taken as not answering: calls to it fail at once as timed
// out instead of each waiting a time-out of its own, except that now and then
// one is sent and briefly waited for, to find out whether it answers again.
// An answer from it (one that came late included) ends this, and so does its
// leaving the bus.
//
// Each serving thread has a connection of its own, so what one connection saw
// is kept for the whole process, keyed by the bus and the application's unique
// name: a bus never gives a unique name twice.
//
// An application serves each of its connections on its own: GTK's bridge,
// inside a call that runs a dialog's main loop, serves its other connection
// (the bus, or its own address that a reader took) and not the one that
// brought the call. So only calls that take the way of the unanswered call
// try it again, and only answers that come that way end the mark: answers
// another way would say nothing of it, and would have every request pay a
// time-out again on the way that does not answer.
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

// The way a call takes to an application: over the bus, or over one of the
// application's own connections (a number per connection, never reused).
using Route = uint64_t;
inline constexpr Route kBusRoute = 0;

enum class Admission : uint8_t {
    Send,    // nothing is known against the destination
    Probe,   // send it, and wait for it only briefly while the mark stands
    Refuse,  // fail it at once as timed out, unsent
};

// Whether any destination is marked: a cheap test for every call.
bool any() noexcept;

// What to do with a call to `name` on the bus `bus` that takes `route`. Only
// unique names are ever marked.
Admission admit(const BusId& bus, std::string_view name, Route route, Clock::time_point now);

// `name` left a call unanswered that took `route`: the next call to it that
// way is a probe.
void mark(const BusId& bus, std::string_view name, Route route);

// The application's own connection `route` has closed: any way may try.
void route_closed(Route route);

// A probe to `name` got no answer in time: calls are refused until `until`.
void refuse_until(const BusId& bus, std::string_view name, Clock::time_point until);

// `name` answered a call that took `route`: if that is the way it did not
// answer, it is served as before.
void answered(const BusId& bus, std::string_view name, Route route);

// `name` left the bus: nothing is kept for it.
void forget(const BusId& bus, std::string_view name);

bool is_marked(const BusId& bus, std::string_view name);

}  // namespace linux_backend::not_answering

// Applications that do not answer, as every connection of the process saw them.
//
// An application that left a call unanswered past its time-out, and answered
// nothing since, is marked: calls to it are sent as probes, each waited for
// only briefly, so that a request to it costs a fraction of a time-out and
// finds it again as soon as it answers. Once it has stayed silent for a whole
// time-out since the mark, it is taken as stopped: calls to it fail at once
// as timed out, except one probe a time-out. An answer from it (one that came
// late included) ends the mark, and so does its leaving the bus.
//
// A stall and a stop look alike while they last: the first time-out after the
// mark tells them apart, and until then every request still asks. A slow
// application that answers within its time-out is never marked.
//
// Each serving thread has a connection of its own, so what one connection saw
// is kept for the whole process, keyed by the bus and the application's unique
// name: a bus never gives a unique name twice.
//
// An application serves each of its connections on its own: GTK's bridge,
// inside a call that runs a dialog's main loop, serves its other connections
// (the bus, or its own address that a reader took) and not the one that
// brought the call. So marks are kept per way: only answers that come the way
// that did not answer end its mark, and calls another way are sent as probes,
// which the application answers where it still serves that way.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <string_view>

namespace linux_backend::not_answering {

using Clock = std::chrono::steady_clock;
using BusId = std::array<uint8_t, 16>;

// How long a probe is waited for before its caller is told that it timed
// out: long enough for an application that is only slow to answer, short
// enough that a request to a stopped one answers within half a second.
inline constexpr std::chrono::milliseconds kLongestProbeWait{300};
constexpr std::chrono::milliseconds probe_wait(std::chrono::milliseconds call_timeout) {
    return std::min(kLongestProbeWait, call_timeout * 2 / 5);
}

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

// What to do with a call to `name` on the bus `bus` that takes `route`, sent
// with `call_timeout`. Only unique names are ever marked.
Admission admit(const BusId& bus, std::string_view name, Route route, Clock::time_point now,
                std::chrono::milliseconds call_timeout);

// While one lives, the calls that its thread sends do not wait on a marked
// application that was tried that way within the last time-out: they are
// refused at once. For work that asks every application and must not be
// slowed by one that does not answer (the window list, the search for a
// target among all of them).
class Impatient {
public:
    Impatient();
    ~Impatient();
    Impatient(const Impatient&) = delete;
    Impatient& operator=(const Impatient&) = delete;

private:
    bool was_;
};

// `name` left a call unanswered that took `route`: the next calls to it that
// way are probes. `certain`: the caller knows that it cannot answer that way
// now (a call of ours holds it inside a dialog), so no grace is given.
void mark(const BusId& bus, std::string_view name, Route route, bool certain = false);

// The application's own connection `route` has closed: every way is marked
// where that one was.
void route_closed(Route route);

// A probe to `name` that took `route` got no answer within its wait: that way
// is marked too, and once the application has been silent that way for a
// whole `call_timeout`, calls are refused until one more `call_timeout` has
// passed.
void probe_failed(const BusId& bus, std::string_view name, Route route, Clock::time_point now,
                  std::chrono::milliseconds call_timeout);

// `name` answered a call that took `route`: if that way is marked, it is
// served as before.
void answered(const BusId& bus, std::string_view name, Route route);

// Whether a line about `name` not answering is due: once per mark, the
// first time it is asked while `name` is marked any way, and again only
// after that mark ended and a new one began. True when `name` is not marked.
bool report_due(const BusId& bus, std::string_view name);

// `name` left the bus: nothing is kept for it.
void forget(const BusId& bus, std::string_view name);

// Whether `name` is marked any way: a probe still unanswered then gives up,
// whether its own way or another one did not answer.
bool is_marked(const BusId& bus, std::string_view name);

}  // namespace linux_backend::not_answering

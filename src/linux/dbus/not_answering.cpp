// Applications that do not answer, as every connection of the process saw them.
#include "linux/dbus/not_answering.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace linux_backend::not_answering {
namespace {

// One way to one application that did not answer.
struct Entry {
    BusId bus{};
    std::string name;
    Route route = kBusRoute;             // the way that did not answer
    Clock::time_point silent_since{};     // the epoch: known not to answer
    Clock::time_point refused_until{};    // the epoch: calls are probes
    Clock::time_point last_try{};         // the last call sent that way
    uint64_t marked = 0;                 // order of marking, to drop the oldest
    bool reported = false;               // a line told of the application's mark
};

// The mark of a way whose connection has closed: it stands for every way.
constexpr Route kAnyRoute = UINT64_MAX;

// A handful at most in practice: an entry goes when its application answers
// or leaves. Applications never asked again are dropped, oldest first.
constexpr size_t kMaxEntries = 64;

// Guards the entries; a leaf, taken under a connection's lock but never
// holding any other.
std::mutex g_mu;
std::vector<Entry> g_entries;
uint64_t g_marks = 0;
std::atomic<size_t> g_count{0};

bool is_unique_name(std::string_view name) { return !name.empty() && name.front() == ':'; }

thread_local bool t_impatient = false;

bool same_app(const Entry& e, const BusId& bus, std::string_view name) { return e.bus == bus && e.name == name; }

// The entry that marks `route` to the application.
Entry* covering_locked(const BusId& bus, std::string_view name, Route route) {
    for (Entry& e : g_entries) {
        if (same_app(e, bus, name) && (e.route == route || e.route == kAnyRoute)) return &e;
    }
    return nullptr;
}

Entry& add_locked(const BusId& bus, std::string_view name, Route route, Clock::time_point silent_since) {
    if (g_entries.size() >= kMaxEntries) {
        g_entries.erase(std::min_element(g_entries.begin(), g_entries.end(),
                                         [](const Entry& a, const Entry& b) { return a.marked < b.marked; }));
    }
    // Another way marked already: the application's mark goes on.
    const bool reported = std::any_of(g_entries.begin(), g_entries.end(),
                                      [&](const Entry& e) { return same_app(e, bus, name) && e.reported; });
    g_entries.push_back(
        Entry{bus, std::string(name), route, silent_since, Clock::time_point{}, Clock::now(), ++g_marks, reported});
    g_count.store(g_entries.size(), std::memory_order_relaxed);
    return g_entries.back();
}

template <class Pred>
void erase_locked(Pred pred) {
    std::erase_if(g_entries, pred);
    g_count.store(g_entries.size(), std::memory_order_relaxed);
}

}  // namespace

bool any() noexcept { return g_count.load(std::memory_order_relaxed) != 0; }

Impatient::Impatient() : was_(std::exchange(t_impatient, true)) {}
Impatient::~Impatient() { t_impatient = was_; }

Admission admit(const BusId& bus, std::string_view name, Route route, Clock::time_point now,
                std::chrono::milliseconds call_timeout) {
    if (!any() || !is_unique_name(name)) return Admission::Send;
    std::lock_guard<std::mutex> lk(g_mu);
    if (Entry* e = covering_locked(bus, name, route)) {
        if (now < e->refused_until) return Admission::Refuse;
        // A call tried lately is still out there: its answer ends the mark.
        if (t_impatient && now - e->last_try < call_timeout) return Admission::Refuse;
        e->last_try = now;
        return Admission::Probe;
    }
    // Another way did not answer: this one may still serve, as a toolkit
    // inside a dialog serves its other connections; a stopped application
    // costs one brief wait on it.
    for (const Entry& e : g_entries) {
        if (same_app(e, bus, name)) return Admission::Probe;
    }
    return Admission::Send;
}

void mark(const BusId& bus, std::string_view name, Route route, bool certain) {
    if (!is_unique_name(name)) return;
    std::lock_guard<std::mutex> lk(g_mu);
    if (Entry* e = covering_locked(bus, name, route)) {
        if (certain) e->silent_since = Clock::time_point{};
        return;
    }
    add_locked(bus, name, route, certain ? Clock::time_point{} : Clock::now());
}

void route_closed(Route route) {
    if (!any()) return;
    std::lock_guard<std::mutex> lk(g_mu);
    for (Entry& e : g_entries) {
        if (e.route != route) continue;
        if (covering_locked(e.bus, e.name, kAnyRoute) != nullptr) {
            e.name.clear();  // its application is marked every way already
        } else {
            e.route = kAnyRoute;
        }
    }
    erase_locked([](const Entry& e) { return e.name.empty(); });
}

void probe_failed(const BusId& bus, std::string_view name, Route route, Clock::time_point now,
                  std::chrono::milliseconds call_timeout) {
    if (!is_unique_name(name)) return;
    std::lock_guard<std::mutex> lk(g_mu);
    Entry* e = covering_locked(bus, name, route);
    if (e == nullptr) e = &add_locked(bus, name, route, now);
    // Silent that way for a whole time-out: taken as stopped, not as slow.
    if (now - e->silent_since >= call_timeout) e->refused_until = std::max(e->refused_until, now + call_timeout);
}

void answered(const BusId& bus, std::string_view name, Route route) {
    if (!any()) return;
    std::lock_guard<std::mutex> lk(g_mu);
    erase_locked([&](const Entry& e) {
        return same_app(e, bus, name) && (e.route == route || e.route == kAnyRoute);
    });
}

bool report_due(const BusId& bus, std::string_view name) {
    if (!any()) return true;
    std::lock_guard<std::mutex> lk(g_mu);
    bool marked = false;
    for (const Entry& e : g_entries) {
        if (!same_app(e, bus, name)) continue;
        if (e.reported) return false;
        marked = true;
    }
    if (marked) {
        for (Entry& e : g_entries) {
            if (same_app(e, bus, name)) e.reported = true;
        }
    }
    return true;
}

void forget(const BusId& bus, std::string_view name) {
    if (!any()) return;
    std::lock_guard<std::mutex> lk(g_mu);
    erase_locked([&](const Entry& e) { return same_app(e, bus, name); });
}

bool is_marked(const BusId& bus, std::string_view name) {
    if (!any()) return false;
    std::lock_guard<std::mutex> lk(g_mu);
    return std::any_of(g_entries.begin(), g_entries.end(), [&](const Entry& e) { return same_app(e, bus, name); });
}

}  // namespace linux_backend::not_answering

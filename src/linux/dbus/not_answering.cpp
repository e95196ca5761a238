// Applications that do not answer, as every connection of the process saw them.
#include "linux/dbus/not_answering.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace linux_backend::not_answering {
namespace {

struct Entry {
    BusId bus{};
    std::string name;
    Clock::time_point refused_until{};  // the epoch: the next call is a probe
    Route route = kBusRoute;             // the way the unanswered call took
    uint64_t marked = 0;                // order of marking, to drop the oldest
};

// Any way may try once the connection of the unanswered call has closed.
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

Entry* find_locked(const BusId& bus, std::string_view name) {
    for (Entry& e : g_entries) {
        if (e.bus == bus && e.name == name) return &e;
    }
    return nullptr;
}

}  // namespace

bool any() noexcept { return g_count.load(std::memory_order_relaxed) != 0; }

Admission admit(const BusId& bus, std::string_view name, Route route, Clock::time_point now) {
    if (!any() || !is_unique_name(name)) return Admission::Send;
    std::lock_guard<std::mutex> lk(g_mu);
    const Entry* e = find_locked(bus, name);
    if (e == nullptr) return Admission::Send;
    if (now < e->refused_until || (e->route != route && e->route != kAnyRoute)) return Admission::Refuse;
    return Admission::Probe;
}

void mark(const BusId& bus, std::string_view name, Route route) {
    if (!is_unique_name(name)) return;
    std::lock_guard<std::mutex> lk(g_mu);
    if (Entry* e = find_locked(bus, name)) {
        if (e->route == kAnyRoute) e->route = route;
        return;
    }
    if (g_entries.size() >= kMaxEntries) {
        g_entries.erase(std::min_element(g_entries.begin(), g_entries.end(),
                                         [](const Entry& a, const Entry& b) { return a.marked < b.marked; }));
    }
    g_entries.push_back(Entry{bus, std::string(name), Clock::time_point{}, route, ++g_marks});
    g_count.store(g_entries.size(), std::memory_order_relaxed);
}

void route_closed(Route route) {
    if (!any()) return;
    std::lock_guard<std::mutex> lk(g_mu);
    for (Entry& e : g_entries) {
        if (e.route == route) e.route = kAnyRoute;
    }
}

void refuse_until(const BusId& bus, std::string_view name, Clock::time_point until) {
    std::lock_guard<std::mutex> lk(g_mu);
    if (Entry* e = find_locked(bus, name)) e->refused_until = std::max(e->refused_until, until);
}

void answered(const BusId& bus, std::string_view name, Route route) {
    if (!any()) return;
    std::lock_guard<std::mutex> lk(g_mu);
    std::erase_if(g_entries, [&](const Entry& e) {
        return e.bus == bus && e.name == name && (e.route == route || e.route == kAnyRoute);
    });
    g_count.store(g_entries.size(), std::memory_order_relaxed);
}

void forget(const BusId& bus, std::string_view name) {
    if (!any()) return;
    std::lock_guard<std::mutex> lk(g_mu);
    std::erase_if(g_entries, [&](const Entry& e) { return e.bus == bus && e.name == name; });
    g_count.store(g_entries.size(), std::memory_order_relaxed);
}

bool is_marked(const BusId& bus, std::string_view name) {
    if (!any()) return false;
    std::lock_guard<std::mutex> lk(g_mu);
    return find_locked(bus, name) != nullptr;
}

}  // namespace linux_backend::not_answering

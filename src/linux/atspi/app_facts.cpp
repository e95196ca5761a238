// Per-application facts and direct connections.
#include "linux/atspi/app_facts.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <iterator>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "backend/threads.h"
#include "linux/atspi/bus_names.h"

namespace linux_backend {
namespace {

std::atomic<bool> g_fast_paths{true};

using names::kApplicationInterface;
constexpr std::string_view kPeerInterface = "org.freedesktop.DBus.Peer";
constexpr std::string_view kIntrospectableInterface = "org.freedesktop.DBus.Introspectable";

// A bridge is recognised by how it describes the Accessible interface when
// asked to introspect an application's root: its length and FNV-1a hash.
struct KnownBridge {
    Bridge bridge;
    size_t length;
    uint64_t hash;
};
constexpr KnownBridge kKnownBridges[] = {
    // The ATK bridge (at-spi2-atk), through which GTK 3, Firefox and
    // Chromium answer, the same 2,101 characters for all three. It builds a
    // reply to GetAll of Accessible from the same getters as the single
    // property reads, and none of those getters fails; its child counts are
    // those of its child lists.
    {Bridge::Atk, 2101, 0x4f15c301d5690c25ULL},
    // Qt's own bridge (Qt 5.15; Qt 6 describes it alike). It answers
    // ChildCount and GetChildren from the same count of the object's
    // children, a null reference where a child is not valid, and
    // GetChildAtIndex with the same child; GetAll of any interface ends the
    // application.
    {Bridge::Qt, 1860, 0x2323ac0294282fb2ULL},
};

uint64_t fnv1a(std::string_view text) {
    uint64_t h = 0xcbf29ce484222325ULL;
    for (unsigned char c : text) {
        h ^= c;
        h *= 0x100000001b3ULL;
    }
    return h;
}

// The Accessible interface's element in an introspection answer.
std::string_view accessible_element(std::string_view xml) {
    constexpr std::string_view kOpen = "<interface name=\"org.a11y.atspi.Accessible\">";
    constexpr std::string_view kClose = "</interface>";
    const size_t begin = xml.find(kOpen);
    if (begin == std::string_view::npos) return {};
    const size_t end = xml.find(kClose, begin);
    if (end == std::string_view::npos) return {};
    return xml.substr(begin, end + kClose.size() - begin);
}

// A getter that fails makes the bridge's GetAll abort the whole
// application (a Chromium slider's MinimumValue does): GetAll of Value goes
// only to the toolkits whose every Value getter was seen to answer. Qt's
// bridge ends the application even on GetAll of Accessible.
constexpr std::string_view kValueReadsChecked[] = {"gtk"};

// Objects whose interfaces are kept per application; past this many the
// store starts again, so that a long session with a churning tree stays small.
constexpr size_t kMaxKnownInterfaces = 100000;
// Likewise the containers seen making their children afresh.
constexpr size_t kMaxAfreshContainers = 10000;

struct AppEntry {
    bool known = false;  // its facts are learnt
    AppFacts facts;
    bool address_asked = false;
    std::optional<std::string> address;  // until a walk takes it
    std::unordered_map<std::string, InterfaceSet> interfaces;  // by object path
    std::unordered_set<std::string> afresh_containers;  // by object path
};

// The latest departures are remembered (a unique name is never given again),
// so that a read still running when its application left does not make the
// application's entry again.
constexpr size_t kRememberedDepartures = 64;

// The applications met on one connection. An application's entry goes when
// it leaves the bus: nothing is kept for applications that have gone.
struct AppDirectory {
    std::once_flag watching;
    std::mutex mu;  // guards the fields below
    std::unordered_map<std::string, AppEntry> apps;
    std::deque<std::string> departed;  // oldest first

    void forget(const std::string& app) {
        std::optional<AppEntry> gone;
        std::lock_guard<std::mutex> lk(mu);
        departed.push_back(app);
        if (departed.size() > kRememberedDepartures) departed.pop_front();
        auto it = apps.find(app);
        if (it == apps.end()) return;
        // Its pending address call goes after the lock is given back.
        gone.emplace(std::move(it->second));
        apps.erase(it);
    }
    // The entry of `app`, made if need be; none for an application that has left.
    AppEntry* entry_locked(const std::string& app) {
        if (std::find(departed.begin(), departed.end(), app) != departed.end()) return nullptr;
        return &apps[app];
    }
};

std::shared_ptr<AppDirectory> directory(const BusConnection::Ptr& conn) {
    auto dir = conn->attached<AppDirectory>();
    std::call_once(dir->watching, [&] {
        conn->watch_departures([weak = std::weak_ptr<AppDirectory>(dir)](const std::string& app) {
            if (auto d = weak.lock()) d->forget(app);
        });
    });
    return dir;
}

bool is_unique_name(const std::string& app) { return !app.empty() && app[0] == ':'; }

// Opens the application's own connection and checks that it answers before
// any read depends on it.
BusConnection::Ptr open_direct(const BusConnection::Ptr& conn, const std::string& address) {
    auto peer = BusConnection::open_peer(address, conn->call_timeout_ms());
    if (!peer) return nullptr;
    if (!(*peer)->call(MethodCall{"", "/", kPeerInterface, "Ping"})) return nullptr;
    return *peer;
}

}  // namespace

void set_fast_paths_enabled(bool on) { g_fast_paths.store(on); }

Bridge bridge_of(std::string_view introspection) {
    std::string_view element = accessible_element(introspection);
    if (element.empty()) return Bridge::Other;
    const uint64_t hash = fnv1a(element);
    for (const KnownBridge& known : kKnownBridges) {
        if (element.size() == known.length && hash == known.hash) return known.bridge;
    }
    return Bridge::Other;
}

AppFacts checked_facts(Bridge bridge, std::string_view toolkit) {
    AppFacts facts;
    if (bridge == Bridge::Atk) {
        facts.combined_reads = true;
        facts.combined_value_reads = std::find(std::begin(kValueReadsChecked), std::end(kValueReadsChecked),
                                               toolkit) != std::end(kValueReadsChecked);
        facts.child_counts = true;
    } else if (bridge == Bridge::Qt) {
        facts.child_counts = true;
    }
    return facts;
}

AppFacts app_facts(const BusConnection::Ptr& conn, const std::string& app) {
    if (!g_fast_paths.load()) return AppFacts{};
    auto dir = directory(conn);
    std::lock_guard<std::mutex> lk(dir->mu);
    auto it = dir->apps.find(app);
    return it == dir->apps.end() ? AppFacts{} : it->second.facts;
}

void drop_combined_reads(const BusConnection::Ptr& conn, const std::string& app) {
    auto dir = directory(conn);
    std::lock_guard<std::mutex> lk(dir->mu);
    AppEntry* entry = dir->entry_locked(app);
    if (entry == nullptr) return;
    entry->facts = AppFacts{};
    entry->interfaces.clear();
}

bool makes_children_afresh(const BusConnection::Ptr& conn, const ObjectRef& container) {
    auto dir = directory(conn);
    std::lock_guard<std::mutex> lk(dir->mu);
    auto it = dir->apps.find(container.bus_name);
    return it != dir->apps.end() && it->second.afresh_containers.contains(container.path);
}

void mark_children_afresh(const BusConnection::Ptr& conn, const ObjectRef& container) {
    auto dir = directory(conn);
    std::lock_guard<std::mutex> lk(dir->mu);
    AppEntry* entry = dir->entry_locked(container.bus_name);
    if (entry == nullptr) return;
    if (entry->afresh_containers.size() >= kMaxAfreshContainers) entry->afresh_containers.clear();
    entry->afresh_containers.insert(container.path);
}

std::optional<InterfaceSet> known_interfaces(const BusConnection::Ptr& conn, const ObjectRef& object) {
    if (!g_fast_paths.load()) return std::nullopt;
    auto dir = directory(conn);
    std::lock_guard<std::mutex> lk(dir->mu);
    auto app = dir->apps.find(object.bus_name);
    if (app == dir->apps.end() || !app->second.facts.combined_reads) return std::nullopt;
    auto it = app->second.interfaces.find(object.path);
    if (it == app->second.interfaces.end()) return std::nullopt;
    return it->second;
}

void remember_interfaces(const BusConnection::Ptr& conn, const ObjectRef& object, InterfaceSet interfaces) {
    auto dir = directory(conn);
    std::lock_guard<std::mutex> lk(dir->mu);
    auto app = dir->apps.find(object.bus_name);
    if (app == dir->apps.end() || !app->second.facts.combined_reads) return;
    auto& known = app->second.interfaces;
    if (known.size() >= kMaxKnownInterfaces) known.clear();
    known[object.path] = interfaces;
}

AppSetup begin_app_setup(const BusConnection::Ptr& conn, const std::string& app) {
    AppSetup setup;
    if (!g_fast_paths.load() || !is_unique_name(app)) return setup;
    bool known = false;
    {
        auto dir = directory(conn);
        std::lock_guard<std::mutex> lk(dir->mu);
        AppEntry* entry = dir->entry_locked(app);
        if (entry == nullptr) return setup;
        known = entry->known;
        setup.address = std::exchange(entry->address, std::nullopt);
    }
    setup.app = app;
    if (!known) {
        setup.toolkit.emplace(
            conn->send_get_property(app, kRegistryRootPath, kApplicationInterface, "ToolkitName"));
        setup.bridge.emplace(conn->send(MethodCall{app, kRegistryRootPath, kIntrospectableInterface, "Introspect"}));
    }
    return setup;
}

void finish_app_setup(const BusConnection::Ptr& conn, AppSetup& setup) {
    if (setup.app.empty()) return;
    if (setup.toolkit) {
        auto toolkit = setup.toolkit->take_property<std::string>();
        auto bridge = setup.bridge->take<std::string>();
        // A read that timed out says the application is busy, not what it
        // is: the next walk asks again.
        const bool busy = (!toolkit && toolkit.error().is_timed_out()) || (!bridge && bridge.error().is_timed_out());
        if (!busy) {
            auto dir = directory(conn);
            std::lock_guard<std::mutex> lk(dir->mu);
            if (AppEntry* entry = dir->entry_locked(setup.app)) {
                entry->known = true;
                entry->facts = checked_facts(bridge ? bridge_of(*bridge) : Bridge::Other,
                                             toolkit ? *toolkit : std::string());
            }
        }
    }
    // An application without an address of its own, or whose address does
    // not answer, is read over the bus as before.
    if (setup.address && !setup.address->empty() && !conn->direct_route(setup.app)) {
        if (auto peer = open_direct(conn, *setup.address)) conn->route_directly(setup.app, std::move(peer));
    }
}

void ask_direct_address(const BusConnection::Ptr& conn, const std::string& app, size_t longest_child_list) {
    if (!g_fast_paths.load() || !is_unique_name(app) || longest_child_list > kDirectAddressMaxChildren) return;
    auto dir = directory(conn);
    std::lock_guard<std::mutex> lk(dir->mu);
    AppEntry* entry = dir->entry_locked(app);
    if (entry == nullptr || entry->address_asked || conn->bus_address().empty()) return;
    entry->address_asked = true;
    // The application's bridge takes every bus connection that asks for its
    // address for an assistive client: it switches its event broadcasting
    // on, and with it a key listener that asks the registry, synchronously,
    // about every key press and release, until that connection leaves the
    // bus. So the question goes over a connection of its own that leaves as
    // soon as it has the answer (calls over the direct connection make no
    // client).
    backend::spawn_detached([dir, bus = conn->bus_address(), app, timeout = conn->call_timeout_ms()] {
        std::optional<std::string> answer;
        if (auto asker = BusConnection::open_address(bus, timeout)) {
            auto r = (*asker)->call<std::string>(
                MethodCall{app, kRegistryRootPath, kApplicationInterface, "GetApplicationBusAddress"});
            if (r) answer = std::move(*r);
        }
        if (!answer) return;
        std::lock_guard<std::mutex> lk(dir->mu);
        if (AppEntry* e = dir->entry_locked(app)) e->address = std::move(answer);
    });
}

}  // namespace linux_backend

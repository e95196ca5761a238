// Per-application facts and direct connections.
#include "linux/atspi/app_facts.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <unordered_map>

namespace linux_backend {
namespace {

std::atomic<bool> g_fast_paths{true};

constexpr std::string_view kApplicationInterface = "org.a11y.atspi.Application";
constexpr std::string_view kPeerInterface = "org.freedesktop.DBus.Peer";

// The toolkits whose GetAll replies were checked against their single
// reads, object by object. All of them answer through the ATK bridge, which
// builds a GetAll reply from the getters of the single reads, but a getter
// that fails (a Chromium slider's MinimumValue) makes that GetAll abort the
// whole application: an interface's combined read goes only to a toolkit
// whose every getter of it was seen to answer. Qt's bridge ends the
// application on GetAll of Accessible; GTK 4 ("GTK") and any toolkit not
// listed keep the single reads.
struct CheckedToolkit {
    std::string_view name;
    bool value_reads;  // GetAll of Value too
};
constexpr CheckedToolkit kCheckedToolkits[] = {
    {"gtk", true},        // GTK 3, and what else builds on its ATK support
    {"Gecko", false},     // Firefox, Thunderbird
    {"Chromium", false},  // Chromium, and Electron applications
};

// Objects whose interfaces are kept per application; past this many the
// store starts again, so that a long session with a churning tree stays small.
constexpr size_t kMaxKnownInterfaces = 100000;

struct AppEntry {
    bool known = false;  // its facts are learnt
    AppFacts facts;
    bool address_asked = false;
    std::optional<PendingCall> address;  // until a walk takes it
    std::unordered_map<std::string, InterfaceSet> interfaces;  // by object path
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

AppFacts checked_facts(std::string_view toolkit) {
    for (const CheckedToolkit& checked : kCheckedToolkits) {
        if (checked.name == toolkit) return AppFacts{true, checked.value_reads};
    }
    return AppFacts{};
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
    }
    return setup;
}

void finish_app_setup(const BusConnection::Ptr& conn, AppSetup& setup) {
    if (setup.app.empty()) return;
    if (setup.toolkit) {
        auto toolkit = setup.toolkit->take_property<std::string>();
        // A read that timed out says the application is busy, not what it
        // is: the next walk asks again.
        if (toolkit || !toolkit.error().is_timed_out()) {
            auto dir = directory(conn);
            std::lock_guard<std::mutex> lk(dir->mu);
            if (AppEntry* entry = dir->entry_locked(setup.app)) {
                entry->known = true;
                entry->facts = toolkit ? checked_facts(*toolkit) : AppFacts{};
            }
        }
    }
    if (setup.address) {
        // An application without an address of its own, or whose address
        // does not answer, is read over the bus as before.
        auto address = setup.address->take<std::string>();
        if (address && !address->empty() && !conn->direct_route(setup.app)) {
            if (auto peer = open_direct(conn, *address)) conn->route_directly(setup.app, std::move(peer));
        }
    }
}

void ask_direct_address(const BusConnection::Ptr& conn, const std::string& app, size_t longest_child_list) {
    if (!g_fast_paths.load() || !is_unique_name(app) || longest_child_list > kDirectAddressMaxChildren) return;
    auto dir = directory(conn);
    std::lock_guard<std::mutex> lk(dir->mu);
    AppEntry* entry = dir->entry_locked(app);
    if (entry == nullptr || entry->address_asked) return;
    entry->address_asked = true;
    entry->address.emplace(
        conn->send(MethodCall{app, kRegistryRootPath, kApplicationInterface, "GetApplicationBusAddress"}));
}

}  // namespace linux_backend

// Applications that leave, hang or close their own connection under a read,
// against the scripted AT-SPI application on a private bus: the reply is the
// same over the bus and over the application's own connection.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <sys/resource.h>
#include <unistd.h>

#include "linux/atspi/app_facts.h"
#include "linux/atspi/atspi_calls.h"
#include "linux/atspi/node_props.h"
#include "linux/atspi/provider_error.h"
#include "linux/atspi/walk.h"
#include "support/test_processes.h"

namespace linux_backend {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using json = nlohmann::json;
using test_support::FixtureService;
using test_support::PrivateBus;

constexpr std::string_view kAcc = "org.a11y.atspi.Accessible";
constexpr std::string_view kRoot = "/org/a11y/atspi/accessible/root";
constexpr std::string_view kNodes = "/org/a11y/atspi/accessible/";

enum class Route { Bus, Direct };
const char* route_name(Route r) { return r == Route::Bus ? "over the bus" : "over its own connection"; }

// A frame holding labels, offering its own connection; `faults` go to the
// label of that id.
json labels_app(const std::vector<std::string>& ids, const std::string& faulty = {}, json faults = {}) {
    json children = json::array();
    for (const std::string& id : ids) {
        json node = {{"id", id}, {"role", "label"}, {"name", id}};
        if (id == faulty) node["faults"] = faults;
        children.push_back(node);
    }
    json frame = {{"id", "frame"}, {"role", "frame"}, {"name", "Frame"}, {"children", children}};
    return {{"tree", {{"name", "App"}, {"children", json::array({frame})}}}, {"direct", true}, {"quiet", true}};
}

// Whether a read cut short by an application that left kept the frame and
// then some of the nodes read before it left, in order. Which of those last
// nodes survive depends on timing: a node's later calls go out once its
// first are answered, and the next node's first call, the one the
// application leaves on, may overtake them.
bool kept_in_order(const std::vector<wire::NodeEntry>& nodes, const std::vector<std::string>& read_before) {
    if (nodes.empty() || nodes.size() > read_before.size()) return false;
    for (size_t i = 0; i < nodes.size(); ++i) {
        if (nodes[i].name != read_before[i]) return false;
    }
    return true;
}

class AppFaultsTest : public ::testing::Test {
protected:
    void SetUp() override {
        bus_ = test_support::start_private_bus();
        open(5000);
    }

    void open(uint32_t timeout_ms) {
        auto c = BusConnection::open_address(bus_.address, timeout_ms);
        ASSERT_TRUE(c) << c.error().description();
        conn_ = *c;
    }

    // Starts the application and, for the direct route, sends its calls over
    // its own connection.
    FixtureService start_app(const json& scenario, Route route) {
        FixtureService app = test_support::start_python_service("fake_atspi_app.py", bus_.address, {scenario.dump()});
        if (route == Route::Direct) {
            auto address = conn_->call<std::string>(
                MethodCall{app.unique_name, kRoot, "org.a11y.atspi.Application", "GetApplicationBusAddress"});
            EXPECT_TRUE(address && !address->empty());
            auto peer = BusConnection::open_peer(address ? *address : "", conn_->call_timeout_ms());
            EXPECT_TRUE(peer) << peer.error().description();
            if (peer) conn_->route_directly(app.unique_name, *peer);
        }
        return app;
    }

    PrivateBus bus_;
    BusConnection::Ptr conn_;
};

ProviderError role_failure(const BusConnection::Ptr& conn, const std::string& app, const std::string& id) {
    auto r = map_dbus_error(conn->call<uint32_t>(MethodCall{app, std::string(kNodes) + id, kAcc, "GetRole"}),
                            "读取角色");
    if (r) {
        ADD_FAILURE() << "the call succeeded";
        return ProviderError::other("");
    }
    return std::move(r).error();
}

TEST_F(AppFaultsTest, NoReplyIsADepartureOnlyWhenTheRecipientHasLeftTheBus) {
    for (Route route : {Route::Bus, Route::Direct}) {
        SCOPED_TRACE(route_name(route));
        // Leaves the bus with the call pending: the bus answers NoReply.
        FixtureService leaving = start_app(labels_app({"a"}, "a", {{"GetRole", {{"disconnect", true}}}}), route);
        ProviderError left = role_failure(conn_, leaving.unique_name, "a");
        EXPECT_TRUE(left.is_gone() && left.target_lost) << provider_error_text(left);
        EXPECT_EQ(provider_error_text(left).rfind("target_lost: 读取角色失败：", 0), 0u) << provider_error_text(left);

        // An application still on the bus that answers NoReply has not left.
        FixtureService staying = start_app(
            labels_app({"a"}, "a", {{"GetRole", {{"error", "org.freedesktop.DBus.Error.NoReply"}, {"message", "m"}}}}),
            route);
        EXPECT_EQ(provider_error_text(role_failure(conn_, staying.unique_name, "a")),
                  "provider_timeout: 读取角色失败：org.freedesktop.DBus.Error.NoReply: m");
    }
}

TEST_F(AppFaultsTest, AReadOfAnApplicationThatQuitsKeepsWhatItReadAndNotesTheRest) {
    // Single reads, combined reads (which only a "gtk" application gets) and
    // a child count read alone (Qt's): a node whose count is lost keeps its
    // entry, as one whose child list is lost does.
    struct Case {
        const char* toolkit;
        const char* call;
        std::vector<std::string> names;
    };
    for (const Case& c : {Case{"fake", "GetRole", {"Frame", "a"}}, Case{"gtk", "GetAll", {"Frame", "a"}},
                          Case{"Qt", "Get ChildCount", {"Frame", "a", "b"}}})
    for (Route route : {Route::Bus, Route::Direct}) {
        SCOPED_TRACE(std::string(route_name(route)) + ", " + c.toolkit);
        json scenario = labels_app({"a", "b", "c"}, "b", {{c.call, {{"disconnect", true}}}});
        scenario["toolkit"] = c.toolkit;
        FixtureService app = start_app(scenario, route);
        auto tree = walk_frame_tree(conn_, ObjectRef{app.unique_name, std::string(kNodes) + "frame"}, {}, 1,
                                    ReadParams{}, wire::ReadLimits{1000, 100, 60000}, 0);
        ASSERT_TRUE(tree) << provider_error_text(tree.error());
        std::string names;
        for (const auto& n : tree->nodes) names += n.name + " ";
        EXPECT_TRUE(kept_in_order(tree->nodes, c.names)) << names;
        EXPECT_EQ(tree->completeness.truncated_by, std::vector<std::string>{"node_unavailable"});
    }
}

// Counts the method calls that one connection sends on a bus, as
// dbus-monitor sees them.
class CallCounter {
public:
    CallCounter(const std::string& bus_address, const BusConnection::Ptr& conn) : conn_(conn) {
        monitor_ = test_support::ChildProcess::start(
            {"/usr/bin/dbus-monitor", "--address", bus_address, "--monitor",
             "type='method_call',sender='" + conn->unique_name() + "'"},
            true);
        // Watching once it sees a call of ours.
        for (int i = 0; i < 300 && count(100ms) == 0;) ++i, ping();
    }
    // The calls seen since the last count, once none came for `quiet`.
    size_t count(std::chrono::milliseconds quiet) {
        size_t n = 0;
        for (std::string line = monitor_->read_line(quiet); !line.empty(); line = monitor_->read_line(quiet)) {
            if (line.rfind("method call ", 0) == 0) ++n;
        }
        return n;
    }
    void ping() { (void)conn_->call(MethodCall{"org.freedesktop.DBus", "/", "org.freedesktop.DBus.Peer", "Ping"}); }

private:
    BusConnection::Ptr conn_;
    std::unique_ptr<test_support::ChildProcess> monitor_;
};

// The processor time this process has used, its threads together.
std::chrono::microseconds cpu_time() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return std::chrono::seconds(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           std::chrono::microseconds(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

TEST_F(AppFaultsTest, NothingMoreIsAskedOfAnApplicationOnceItHasLeft) {
    // It leaves while the third of 20,000 labels is read: the walk keeps
    // what it read and asks no more of it than the calls already on their
    // way (fewer than 100 here), where asking on would cost some 100,000
    // calls that all fail.
    open(20000);  // far beyond the bound on the read's time below
    std::vector<std::string> ids;
    for (int i = 0; i < 20000; ++i) ids.push_back("l" + std::to_string(i));
    // A scenario this long goes in a file: it would not fit in an argument.
    char path[] = "/tmp/app-faults-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    const std::string scenario = labels_app(ids, "l2", {{"GetRole", {{"disconnect", true}}}}).dump();
    ASSERT_EQ(write(fd, scenario.data(), scenario.size()), static_cast<ssize_t>(scenario.size()));
    close(fd);
    FixtureService app = test_support::start_python_service("fake_atspi_app.py", bus_.address, {path});
    unlink(path);
    CallCounter calls(bus_.address, conn_);
    const Clock::time_point began = Clock::now();
    const std::chrono::microseconds cpu_began = cpu_time();
    auto tree = walk_frame_tree(conn_, ObjectRef{app.unique_name, std::string(kNodes) + "frame"}, {}, 1,
                                ReadParams{}, wire::ReadLimits{100000, 100, 60000}, 0);
    const Clock::duration took = Clock::now() - began;
    const std::chrono::microseconds cpu = cpu_time() - cpu_began;
    const size_t sent = calls.count(300ms);
    ASSERT_TRUE(tree) << provider_error_text(tree.error());
    std::string names;
    for (const auto& n : tree->nodes) names += n.name + " ";
    EXPECT_TRUE(kept_in_order(tree->nodes, {"Frame", "l0", "l1"})) << names;
    EXPECT_EQ(tree->completeness.truncated_by, std::vector<std::string>{"node_unavailable"});
    EXPECT_LT(sent, 400u);
    // Nor does it look through the rest of the 20,000 at each step, or wait
    // for the departed application (a call time-out is 20 s). Most of the
    // time is the application's answer for 20,000 children: the work of the
    // walk itself is bounded in processor time, which a busy machine does
    // not stretch.
    EXPECT_LT(took, 6s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    EXPECT_LT(cpu, 1s) << cpu.count() / 1000 << " ms of processor time";
}

TEST_F(AppFaultsTest, AnApplicationThatClosesItsOwnConnectionMidReadIsReadWholeOverTheBus) {
    // It stays on the bus, so the bus brings what its own connection did not.
    FixtureService app =
        start_app(labels_app({"a", "b", "c"}, "b", {{"GetRole", {{"hang_up", true}, {"times", 1}}}}), Route::Direct);
    auto tree = walk_frame_tree(conn_, ObjectRef{app.unique_name, std::string(kNodes) + "frame"}, {}, 1, ReadParams{},
                                wire::ReadLimits{1000, 100, 60000}, 0);
    ASSERT_TRUE(tree) << provider_error_text(tree.error());
    std::vector<std::string> names;
    for (const auto& n : tree->nodes) names.push_back(n.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Frame", "a", "b", "c"}));
    EXPECT_TRUE(tree->completeness.truncated_by.empty());
    EXPECT_EQ(conn_->direct_route(app.unique_name), nullptr);
}

// A frame of `count` buttons, each read with role, state, interfaces, name,
// identifier, extents, action count and one action name.
json buttons_app(int count, const std::string& busy_node = {}) {
    json children = json::array();
    for (int i = 0; i < count; ++i) {
        std::string id = "b" + std::to_string(i);
        json node = {{"id", id},
                     {"role", "push button"},
                     {"name", id},
                     {"states", {"enabled", "showing", "visible"}},
                     {"extents", {i, 0, 10, 10}},
                     {"actions", {"click"}}};
        // The application's one main loop stops at this call for longer than
        // the test looks.
        if (id == busy_node) node["faults"] = {{"GetExtents", {{"busy_ms", 5000}}}};
        children.push_back(node);
    }
    json frame = {{"id", "frame"}, {"role", "frame"}, {"name", "Frame"}, {"children", children}};
    return {{"tree", {{"name", "App"}, {"children", json::array({frame})}}}, {"direct", true}, {"quiet", true}};
}

// Buttons 0 to count - 1, but for `except`.
std::vector<NodeRequest> buttons(const std::string& app, int count, int except = -1) {
    std::vector<NodeRequest> nodes;
    for (int i = 0; i < count; ++i) {
        if (i != except) nodes.push_back(NodeRequest{ObjectRef{app, std::string(kNodes) + "b" + std::to_string(i)}, false});
    }
    return nodes;
}

// The nodes read together, as the walk reads siblings ahead.
std::vector<NodeRead> read_together(const BusConnection::Ptr& conn, const std::vector<NodeRequest>& nodes) {
    NodeReads reads(conn, 0);
    for (const NodeRequest& node : nodes) reads.add(node);
    std::vector<NodeRead> out;
    while (!reads.empty()) out.push_back(reads.take_front());
    return out;
}

TEST_F(AppFaultsTest, AnApplicationThatStopsAtAnyMomentOfAReadCostsOneTimeOut) {
    // Calls beyond the application's window wait unsent; once it stops, they
    // fail with the calls in flight, one time-out after the stop, whatever
    // the number of nodes and the route. The time-out is long so that the
    // bound leaves room for a loaded machine and still misses two time-outs.
    constexpr auto kTimeout = 1000ms;
    constexpr auto kBound = 1500ms;
    open(static_cast<uint32_t>(kTimeout.count()));
    for (Route route : {Route::Bus, Route::Direct}) {
        for (int count : {1, 16, 48}) {
            for (bool mid_read : {false, true}) {
                if (mid_read && count == 1) continue;
                SCOPED_TRACE(std::string(route_name(route)) + ", " + std::to_string(count) + " nodes, " +
                             (mid_read ? "busy from the middle of the read" : "stopped before the read"));
                const int busy = mid_read ? count / 2 : -1;
                FixtureService app = start_app(buttons_app(48, busy >= 0 ? "b" + std::to_string(busy) : ""), route);
                // A warm connection: the application's pace is known and its window open.
                for (NodeRead& r : read_together(conn_, buttons(app.unique_name, 48, busy))) ASSERT_TRUE(r.props);

                Clock::time_point stopped{};
                std::thread stopper;
                if (mid_read) {
                    stopper = std::thread([&] {
                        std::string line = app.process->read_line(30s);
                        stopped = Clock::now();
                        EXPECT_EQ(line.rfind("busy ", 0), 0u) << line;
                    });
                } else {
                    app.process->stop();
                    stopped = Clock::now();
                }
                std::vector<NodeRead> reads = read_together(conn_, buttons(app.unique_name, count));
                const Clock::time_point ended = Clock::now();
                if (stopper.joinable()) stopper.join();
                EXPECT_LE(ended - stopped, kBound)
                    << std::chrono::duration_cast<std::chrono::milliseconds>(ended - stopped).count() << " ms";
                size_t timed_out = 0;
                for (NodeRead& r : reads) {
                    if (r.props) continue;
                    EXPECT_TRUE(r.props.error().is_timeout()) << provider_error_text(r.props.error());
                    ++timed_out;
                }
                EXPECT_GE(timed_out, mid_read ? 1u : reads.size());
            }
        }
    }
}

size_t entries_of(const char* dir) {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
    return n;
}

struct Footprint {
    size_t fds = 0;
    size_t threads = 0;
};
Footprint footprint() { return {entries_of("/proc/self/fd"), entries_of("/proc/self/task")}; }

TEST_F(AppFaultsTest, NothingIsKeptForAnApplicationThatHasLeft) {
    // Applications that offer their own connection come, are read until a
    // read goes over their own connection, and go; the descriptors, the
    // threads and the learnt interfaces of each go with it, whether it left
    // by exiting or was killed.
    const ReadParams params;
    const wire::ReadLimits limits{1000, 100, 60000};
    std::optional<Footprint> settled;
    for (int lifetime = 0; lifetime < 4; ++lifetime) {
        SCOPED_TRACE("lifetime " + std::to_string(lifetime));
        json scenario = labels_app({"a", "b"});
        scenario["toolkit"] = "gtk";  // its interfaces are kept per object
        FixtureService app = test_support::start_python_service("fake_atspi_app.py", bus_.address, {scenario.dump()});
        const ObjectRef frame{app.unique_name, std::string(kNodes) + "frame"};
        // The first whole read asks for the application's own address on a
        // thread of its own; a later read takes it.
        const auto routed_by = Clock::now() + 30s;
        do {
            auto tree = walk_frame_tree(conn_, frame, {}, 1, params, limits, 0);
            ASSERT_TRUE(tree) << provider_error_text(tree.error());
            EXPECT_EQ(tree->node_count, 3u);
        } while (conn_->direct_route(app.unique_name) == nullptr && Clock::now() < routed_by);
        ASSERT_NE(conn_->direct_route(app.unique_name), nullptr);
        ASSERT_TRUE(known_interfaces(conn_, frame));
        app.process->kill_now();
        // Wait for the departure without calling the application again.
        auto until = Clock::now() + 30s;
        while (known_interfaces(conn_, frame) && Clock::now() < until) std::this_thread::sleep_for(5ms);
        EXPECT_FALSE(known_interfaces(conn_, frame));
        if (!settled) {
            std::this_thread::sleep_for(100ms);
            settled = footprint();
            continue;
        }
        Footprint now = footprint();
        while ((now.fds > settled->fds || now.threads > settled->threads) && Clock::now() < until) {
            std::this_thread::sleep_for(5ms);
            now = footprint();
        }
        EXPECT_LE(now.fds, settled->fds);
        EXPECT_LE(now.threads, settled->threads);
    }
}

}  // namespace
}  // namespace linux_backend

// The shared D-Bus connection against a private bus and the fixture service.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

#include "linux/dbus/bus_connection.h"
#include "linux/atspi/provider_error.h"
#include "support/test_processes.h"

namespace linux_backend {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test_support::FixtureService;
using test_support::PrivateBus;

constexpr std::string_view kAcc = "org.a11y.atspi.Accessible";
constexpr std::string_view kFixture = "org.example.Fixture";
using ObjectPair = std::tuple<std::string, ObjectPath>;

long ms_since(Clock::time_point t0) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
}

template <class T>
T must(BusResult<T> r) {
    if (!r) {
        ADD_FAILURE() << "call failed: " << r.error().description();
        return T{};
    }
    return std::move(r).value();
}

template <class T>
BusError failure_of(BusResult<T> r) {
    if (r) {
        ADD_FAILURE() << "call succeeded where it should fail";
        return BusError{};
    }
    return std::move(r).error();
}

std::string rendered(const BusError& e, std::string_view context) {
    return provider_error_text(provider_error_from_dbus(context, e));
}

class BusConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        bus_ = test_support::start_private_bus();
        app_ = test_support::start_fixture_service(bus_.address);
        auto c = BusConnection::open_address(bus_.address, 5000);
        ASSERT_TRUE(c) << c.error().description();
        conn_ = *c;
    }

    MethodCall role_of(const std::string& dest, std::string_view path) const {
        return MethodCall{dest, path, kAcc, "GetRole"};
    }

    PrivateBus bus_;
    FixtureService app_;
    BusConnection::Ptr conn_;
};

TEST_F(BusConnectionTest, TypedCallsAndPropertiesRoundTrip) {
    const std::string& app = app_.unique_name;
    BusConnection& c = *conn_;

    auto children = must(c.call<std::vector<ObjectPair>>(MethodCall{app, "/tree", kAcc, "GetChildren"}));
    ASSERT_EQ(children.size(), 4u);
    EXPECT_EQ(children[2], ObjectPair(app, ObjectPath{"/tree/2"}));
    EXPECT_EQ(must(c.call<uint32_t>(role_of(app, "/tree/2"))), 2u);
    EXPECT_EQ(must(c.call<std::vector<uint32_t>>(MethodCall{app, "/tree/2", kAcc, "GetState"})),
              (std::vector<uint32_t>{1u << 30, 2u}));
    EXPECT_EQ(must(c.call<std::vector<std::string>>(MethodCall{app, "/tree/2", kAcc, "GetInterfaces"})),
              (std::vector<std::string>{"org.a11y.atspi.Accessible", "org.a11y.atspi.Component",
                                        "org.a11y.atspi.Value"}));
    using Extents = std::tuple<int32_t, int32_t, int32_t, int32_t>;
    EXPECT_EQ(must(c.call<Extents>(MethodCall{app, "/tree/2", "org.a11y.atspi.Component", "GetExtents"}, uint32_t{0})),
              Extents(2, -2, 10, 20));
    EXPECT_EQ(must(c.call<std::string>(MethodCall{app, "/tree/2", "org.a11y.atspi.Action", "GetName"}, int32_t{3})),
              "action-3");
    auto selection =
        must(c.call<Values<int32_t, int32_t>>(MethodCall{app, "/tree/2", "org.a11y.atspi.Text", "GetSelection"}, int32_t{1}));
    EXPECT_EQ(selection.items, std::make_tuple(1, 3));

    EXPECT_EQ(must(c.get_property<std::string>(app, "/tree/2", kAcc, "Name")), "节点 /tree/2");
    EXPECT_EQ(must(c.get_property<ObjectPair>(app, "/tree/2", kAcc, "Parent")), ObjectPair(app, ObjectPath{"/tree"}));
    EXPECT_EQ(must(c.get_property<int32_t>(app, "/tree/2", "org.a11y.atspi.Action", "NActions")), 2);
    EXPECT_EQ(must(c.get_property<double>(app, "/tree/2", "org.a11y.atspi.Value", "CurrentValue")), 2.5);
    ASSERT_TRUE(c.set_property(app, "/tree/2", "org.a11y.atspi.Value", "CurrentValue", 7.25));
    EXPECT_EQ(must(c.get_property<double>(app, "/tree/2", "org.a11y.atspi.Value", "CurrentValue")), 7.25);

    // A combined property read: strings, integers and doubles by name; other
    // types keep only their signature.
    auto all = must(c.call<PropertyMap>(MethodCall{app, "/tree/2", kPropertiesInterface, "GetAll"}, std::string(kAcc)));
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all["Name"].signature, "s");
    EXPECT_EQ(all["Name"].text, "节点 /tree/2");
    EXPECT_EQ(all["Parent"].signature, "(so)");
    all = must(c.call<PropertyMap>(MethodCall{app, "/tree/2", kPropertiesInterface, "GetAll"},
                                   std::string("org.a11y.atspi.Action")));
    EXPECT_EQ(all["NActions"].signature, "i");
    EXPECT_EQ(all["NActions"].integer, 2);
    EXPECT_TRUE(must(c.call<PropertyMap>(MethodCall{app, "/tree/2", kPropertiesInterface, "GetAll"},
                                         std::string("org.example.None"))).empty());

    // Replies of another type than asked for, and error replies from the peer.
    BusError e = failure_of(c.call<std::string>(role_of(app, "/tree/2")));
    EXPECT_EQ(rendered(e, "读取名称"), "读取名称失败：reply signature \"u\" does not match the expected \"s\"");
    e = failure_of(c.get_property<std::string>(app, "/tree/2", "org.a11y.atspi.Action", "NActions"));
    EXPECT_EQ(rendered(e, "读取名称"), "读取名称失败：variant holds \"i\", expected \"s\"");
    e = failure_of(c.set_property(app, "/tree/2", "org.a11y.atspi.Value", "CurrentValue", std::string("x")));
    EXPECT_EQ(e.name, "org.freedesktop.DBus.Error.InvalidArgs");
    e = failure_of(c.call<std::string>(MethodCall{app, "/tree/2", "org.a11y.atspi.Action", "GetName"}, int32_t{-1}));
    EXPECT_EQ(e.description(), "org.freedesktop.DBus.Error.InvalidArgs: negative index");
    e = failure_of(c.call<uint32_t>(role_of(app, "not a path")));
    EXPECT_FALSE(e.name.empty() && e.message.empty());
    EXPECT_EQ(provider_error_from_dbus("读取角色", e).kind, ProviderErrorKind::Other);
}

TEST_F(BusConnectionTest, PipelinedCallsAreAnsweredInAnyOrderAndMayBeDropped) {
    const std::string& app = app_.unique_name;
    std::vector<std::string> paths = {"/tree"};
    for (int k = 0; k < 4; ++k) {
        paths.push_back("/tree/" + std::to_string(k));
        for (int j = 0; j < 4; ++j) paths.push_back("/tree/" + std::to_string(k) + "/" + std::to_string(j));
    }
    std::vector<PendingCall> roles, names;
    for (const std::string& p : paths) {
        roles.push_back(conn_->send(role_of(app, p)));
        names.push_back(conn_->send_get_property(app, p, kAcc, "Name"));
    }
    for (size_t i = paths.size(); i-- > 0;) {
        if (i % 3 == 0) continue;  // dropped unread below
        uint32_t expected = i == 0 ? 0 : static_cast<uint32_t>(paths[i].back() - '0');
        EXPECT_EQ(must(roles[i].take<uint32_t>()), expected) << paths[i];
        EXPECT_EQ(must(names[i].take_property<std::string>()), "节点 " + paths[i]);
        BusError again = failure_of(roles[i].take<uint32_t>());
        EXPECT_EQ(again.errno_value, EINVAL);
    }
    roles.clear();
    names.clear();
    EXPECT_EQ(must(conn_->call<uint32_t>(role_of(app, "/tree/3"))), 3u);
}

TEST_F(BusConnectionTest, SignalsReachASubscriberOnTheIoThreadUntilItUnsubscribes) {
    const std::string& app = app_.unique_name;
    std::mutex mu;
    std::vector<std::string> seen;
    std::thread::id seen_on;
    auto sub = conn_->subscribe(
        "type='signal',interface='org.example.Fixture',member='Ping',path_namespace='/fixture'",
        [&](MessageReader& r) {
            std::string text;
            ASSERT_TRUE(r.read_body(text));
            std::lock_guard<std::mutex> lk(mu);
            seen.push_back(r.member() + ":" + text);
            seen_on = std::this_thread::get_id();
        });
    ASSERT_TRUE(sub) << sub.error().description();

    // The signal goes out before the method's reply and messages are handled in
    // order, so it has been seen once the call returns.
    ASSERT_TRUE(conn_->call(MethodCall{app, "/fixture", kFixture, "EmitPing"}, std::string("你好")));
    {
        std::lock_guard<std::mutex> lk(mu);
        EXPECT_EQ(seen, std::vector<std::string>{"Ping:你好"});
        EXPECT_NE(seen_on, std::this_thread::get_id());
    }
    { SignalSubscription gone = std::move(*sub); }
    ASSERT_TRUE(conn_->call(MethodCall{app, "/fixture", kFixture, "EmitPing"}, std::string("again")));
    std::lock_guard<std::mutex> lk(mu);
    EXPECT_EQ(seen.size(), 1u);
}

TEST_F(BusConnectionTest, FailuresAreClassifiedAsTimeoutStaleOrLost) {
    const std::string& app = app_.unique_name;
    FixtureService other = test_support::start_fixture_service(bus_.address);
    ASSERT_TRUE(conn_->call(MethodCall{app, "/fixture", kFixture, "Remove"}, ObjectPath{"/tree/1"}));
    conn_->set_call_timeout_ms(1000);
    other.process->stop();

    auto fail_with = [&](const char* name) {
        return failure_of(conn_->call(MethodCall{app, "/fixture", kFixture, "Fail"}, std::string(name), std::string("m")));
    };
    EXPECT_EQ(rendered(failure_of(conn_->call<uint32_t>(role_of(app, "/tree/1"))), "读取角色"),
              "ref_stale: 读取角色失败：org.freedesktop.DBus.Error.UnknownObject: No such object path '/tree/1'");
    EXPECT_EQ(rendered(fail_with("org.freedesktop.DBus.Error.NoReply"), "DoAction"),
              "provider_timeout: DoAction失败：org.freedesktop.DBus.Error.NoReply: m");
    EXPECT_EQ(rendered(fail_with("org.freedesktop.DBus.Error.UnknownMethod"), "DoAction"),
              "DoAction失败：org.freedesktop.DBus.Error.UnknownMethod: m");
    BusError no_owner = failure_of(conn_->call<std::string>(
        MethodCall{"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner"},
        std::string("org.example.Nobody")));
    EXPECT_EQ(rendered(no_owner, "查询总线名的属主").rfind("target_lost: 查询总线名的属主失败：org.freedesktop.DBus.Error.NameHasNoOwner: ", 0), 0u)
        << no_owner.description();

    // A stopped application: the call's own time-out, on time (well short of
    // two time-outs).
    auto t0 = Clock::now();
    BusError stopped = failure_of(conn_->call<uint32_t>(role_of(other.unique_name, "/tree")));
    long took = ms_since(t0);
    EXPECT_EQ(rendered(stopped, "读取角色"), "provider_timeout: 读取角色失败：Method call timed out");
    EXPECT_GE(took, 1000);
    EXPECT_LT(took, 1700);

    // An application that left the bus.
    other.process->kill_now();
    auto gone_deadline = Clock::now() + 30s;
    while (conn_->call<std::string>(MethodCall{"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                               "GetNameOwner"},
                                    other.unique_name) &&
           Clock::now() < gone_deadline) {
        std::this_thread::sleep_for(5ms);
    }
    std::string lost = rendered(failure_of(conn_->call<uint32_t>(role_of(other.unique_name, "/tree"))), "读取角色");
    EXPECT_EQ(lost.rfind("target_lost: 读取角色失败：org.freedesktop.DBus.Error.ServiceUnknown: ", 0), 0u) << lost;
}

TEST_F(BusConnectionTest, ZeroTimeoutFailsAtOnceInsteadOfWaitingTheLibraryDefault) {
    auto zero = BusConnection::open_address(bus_.address, 0);
    ASSERT_TRUE(zero) << zero.error().description();
    auto t0 = Clock::now();
    BusError e = failure_of((*zero)->call<uint32_t>(role_of(app_.unique_name, "/tree")));
    EXPECT_TRUE(e.is_timed_out()) << e.description();
    auto sub = (*zero)->subscribe("type='signal',interface='org.example.Fixture'", [](MessageReader&) {});
    EXPECT_FALSE(sub);
    EXPECT_LT(ms_since(t0), 2000);  // the library's default is 25 s

    // The abandoned call's late reply is discarded; the connection stays usable.
    (*zero)->set_call_timeout_ms(5000);
    EXPECT_EQ(must((*zero)->call<uint32_t>(role_of(app_.unique_name, "/tree/2"))), 2u);
}

// Reads a node's facts with its calls sent together, level by level, and counts the calls.
BusStatus walk_tree(BusConnection& c, const std::string& app, std::atomic<uint64_t>& calls) {
    std::deque<std::string> queue = {"/tree"};
    while (!queue.empty()) {
        std::string path = std::move(queue.front());
        queue.pop_front();
        PendingCall role = c.send(MethodCall{app, path, kAcc, "GetRole"});
        PendingCall state = c.send(MethodCall{app, path, kAcc, "GetState"});
        PendingCall name = c.send_get_property(app, path, kAcc, "Name");
        PendingCall children = c.send(MethodCall{app, path, kAcc, "GetChildren"});
        auto r = role.take<uint32_t>();
        if (!r) return wire::err(std::move(r).error());
        auto s = state.take<std::vector<uint32_t>>();
        if (!s) return wire::err(std::move(s).error());
        auto n = name.take_property<std::string>();
        if (!n) return wire::err(std::move(n).error());
        auto kids = children.take<std::vector<ObjectPair>>();
        if (!kids) return wire::err(std::move(kids).error());
        calls += 4;
        for (auto& kid : *kids) queue.push_back(std::get<1>(kid).value);
    }
    return wire::Unit{};
}

TEST_F(BusConnectionTest, StoppedApplicationHoldsUpOnlyItsCallersUntilTheBusDies) {
    FixtureService stopped = test_support::start_fixture_service(bus_.address);
    stopped.process->stop();
    const std::string app = app_.unique_name;
    const std::string frozen = stopped.unique_name;

    std::atomic<uint64_t> calls{0};
    std::atomic<bool> walking{true};
    std::optional<BusError> walker_end;
    std::thread walker([&] {
        while (walking) {
            BusStatus s = walk_tree(*conn_, app, calls);
            if (!s) {
                walker_end = std::move(s).error();
                return;
            }
        }
    });

    auto rate_over = [&](auto&& during) {
        uint64_t before = calls.load();
        auto t0 = Clock::now();
        during();
        double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        return static_cast<double>(calls.load() - before) / ms;
    };
    double alone = rate_over([] { std::this_thread::sleep_for(300ms); });

    // Eight callers blocked on the stopped application time out on time while
    // the walker keeps its pace on the same connection.
    constexpr uint32_t kTimeoutMs = 400;
    conn_->set_call_timeout_ms(kTimeoutMs);
    std::vector<long> took(8);
    std::vector<std::optional<BusError>> errors(8);
    double beside = rate_over([&] {
        std::vector<std::thread> blocked;
        for (int i = 0; i < 8; ++i) {
            blocked.emplace_back([&, i] {
                auto t0 = Clock::now();
                auto r = conn_->call<uint32_t>(role_of(frozen, "/tree"));
                took[i] = ms_since(t0);
                if (!r) errors[i] = std::move(r).error();
            });
        }
        for (auto& t : blocked) t.join();
    });
    for (int i = 0; i < 8; ++i) {
        ASSERT_TRUE(errors[i]) << i;
        EXPECT_TRUE(errors[i]->is_timed_out()) << errors[i]->description();
        EXPECT_GE(took[i], long{kTimeoutMs});
        // Generous for a loaded machine; a stalled connection misses it by far.
        EXPECT_LT(took[i], long{kTimeoutMs} + 1000) << "caller " << i;
    }
    EXPECT_GT(alone, 0.0);
    // Blocked callers must not stall the walker: a connection that holds its
    // lock across a blocking call drops it to nearly nothing.
    EXPECT_GE(beside, alone * 0.1) << "calls/ms alone " << alone << ", beside blocked callers " << beside;

    // The bus dies under eight pending calls: they all fail at once, as a
    // closed connection, not as a time-out. (The application above, having
    // timed out, is now answered for at once: another one is asked.)
    FixtureService held = test_support::start_fixture_service(bus_.address);
    held.process->stop();
    conn_->set_call_timeout_ms(20000);
    std::atomic<int> sent{0};
    std::vector<Clock::time_point> ended(8);
    std::vector<std::thread> blocked;
    for (int i = 0; i < 8; ++i) {
        blocked.emplace_back([&, i] {
            PendingCall call = conn_->send(role_of(held.unique_name, "/tree"));
            ++sent;
            auto r = call.take<uint32_t>();
            ended[i] = Clock::now();
            errors[i] = r ? std::nullopt : std::optional<BusError>(std::move(r).error());
        });
    }
    while (sent < 8) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(50ms);
    auto killed_at = Clock::now();
    bus_.daemon->kill_now();
    for (auto& t : blocked) t.join();
    walking = false;
    walker.join();
    for (int i = 0; i < 8; ++i) {
        ASSERT_TRUE(errors[i]) << i;
        EXPECT_TRUE(errors[i]->connection_closed) << errors[i]->description();
        EXPECT_FALSE(errors[i]->is_timed_out());
        EXPECT_EQ(rendered(*errors[i], "读取角色"), "读取角色失败：Connection terminated");
        EXPECT_LT(ended[i] - killed_at, 5s) << "caller " << i;
    }
    ASSERT_TRUE(walker_end);
    EXPECT_TRUE(walker_end->connection_closed) << walker_end->description();
    EXPECT_TRUE(conn_->is_closed());
    auto t0 = Clock::now();
    EXPECT_TRUE(failure_of(conn_->call<uint32_t>(role_of(app, "/tree"))).connection_closed);
    EXPECT_LT(ms_since(t0), 2000);
}

TEST_F(BusConnectionTest, ClosingOrDroppingTheConnectionFailsPendingCallsAtOnce) {
    FixtureService stopped = test_support::start_fixture_service(bus_.address);
    stopped.process->stop();
    for (bool drop : {false, true}) {
        SCOPED_TRACE(drop ? "dropped" : "closed");
        auto opened = BusConnection::open_address(bus_.address, 20000);
        ASSERT_TRUE(opened);
        BusConnection::Ptr c = std::move(opened).value();
        std::vector<std::thread> waiting;
        std::vector<std::optional<BusError>> errors(4);
        std::vector<Clock::time_point> ended(4);
        for (int i = 0; i < 4; ++i) {
            waiting.emplace_back([&, i, call = c->send(role_of(stopped.unique_name, "/tree"))]() mutable {
                auto r = call.take<uint32_t>();
                ended[i] = Clock::now();
                if (!r) errors[i] = std::move(r).error();
            });
        }
        std::this_thread::sleep_for(50ms);
        auto closed_at = Clock::now();
        if (drop) {
            c.reset();  // the waiting calls keep nothing but their own handles
        } else {
            c->close();
            EXPECT_TRUE(c->is_closed());
            EXPECT_TRUE(failure_of(c->call<uint32_t>(role_of(app_.unique_name, "/tree"))).connection_closed);
        }
        for (auto& t : waiting) t.join();
        for (int i = 0; i < 4; ++i) {
            ASSERT_TRUE(errors[i]);
            EXPECT_TRUE(errors[i]->connection_closed) << errors[i]->description();
            EXPECT_LT(ended[i] - closed_at, 5s);  // the time-out is 20 s
        }
    }
}

TEST_F(BusConnectionTest, CallsBeyondADestinationsWindowWaitUnsentSoNoneOutwaitsItsTimeOut) {
    // The destination serves one call per 50 ms: 24 calls sent at once would
    // leave the last waiting 1,200 ms there, twice the 600 ms time-out.
    conn_->set_call_timeout_ms(600);
    const std::string& app = app_.unique_name;
    std::vector<PendingCall> calls;
    auto t0 = Clock::now();
    for (int i = 0; i < 24; ++i) calls.push_back(conn_->send(MethodCall{app, "/fixture", kFixture, "Sleep"}, uint32_t{50}));
    for (PendingCall& c : calls) EXPECT_EQ(must(c.take<uint32_t>()), 50u);
    EXPECT_GE(ms_since(t0), 1150);
    // A fast destination is not held back by the slow one's window.
    conn_->set_call_timeout_ms(5000);
    FixtureService other = test_support::start_fixture_service(bus_.address);
    PendingCall slow = conn_->send(MethodCall{app, "/fixture", kFixture, "Sleep"}, uint32_t{1500});
    t0 = Clock::now();
    EXPECT_EQ(must(conn_->call<uint32_t>(role_of(other.unique_name, "/tree/3"))), 3u);
    EXPECT_LT(ms_since(t0), 700);
    EXPECT_EQ(must(slow.take<uint32_t>()), 1500u);
}

TEST_F(BusConnectionTest, EachWaitingThreadWakesForItsOwnReplyAndNoneIsLeftAsleep) {
    // Two destinations, six callers each: the first four calls of each go out
    // at once and the others wait unsent for room. A wake-up that went to the
    // wrong caller, or none, leaves a caller asleep until its time-out.
    FixtureService other = test_support::start_fixture_service(bus_.address);
    const std::string destinations[] = {app_.unique_name, other.unique_name};
    constexpr int kCallers = 12;
    std::vector<std::optional<uint32_t>> got(kCallers);
    std::vector<long> took(kCallers);
    std::vector<std::thread> callers;
    auto t0 = Clock::now();
    for (int i = 0; i < kCallers; ++i) {
        callers.emplace_back([&, i] {
            const uint32_t ms = 20 + static_cast<uint32_t>(i);
            auto r = conn_->call<uint32_t>(MethodCall{destinations[i % 2], "/fixture", kFixture, "Sleep"}, ms);
            took[i] = ms_since(t0);
            if (r) got[i] = *r;
        });
    }
    for (auto& t : callers) t.join();
    for (int i = 0; i < kCallers; ++i) {
        EXPECT_EQ(got[i], std::optional<uint32_t>(20 + static_cast<uint32_t>(i))) << "caller " << i;
        // Six calls of about 25 ms per destination; the time-out is 5 s.
        EXPECT_LT(took[i], 2000) << "caller " << i;
    }
}

class DirectRouteTest : public BusConnectionTest {
protected:
    void SetUp() override {
        char dir[] = "/tmp/bus-peer-XXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        dir_ = dir;
        peer_address_ = "unix:path=" + dir_ + "/peer";
        bus_ = test_support::start_private_bus();
        app_ = test_support::start_fixture_service(bus_.address, {"--peer-address", peer_address_});
        auto c = BusConnection::open_address(bus_.address, 5000);
        ASSERT_TRUE(c) << c.error().description();
        conn_ = *c;
    }
    void TearDown() override {
        app_.process.reset();
        std::filesystem::remove_all(dir_);
    }

    std::string where() {
        auto r = conn_->call<std::string>(MethodCall{app_.unique_name, "/peer", kFixture, "Where"});
        return r ? *r : r.error().name;
    }

    std::string dir_;
    std::string peer_address_;
};

TEST_F(DirectRouteTest, CallsTakeTheApplicationsOwnConnectionAndAnExitIsAGoneApplication) {
    EXPECT_EQ(where(), "org.freedesktop.DBus.Error.UnknownObject");  // over the bus
    auto peer = BusConnection::open_peer(peer_address_, 5000);
    ASSERT_TRUE(peer) << peer.error().description();
    conn_->route_directly(app_.unique_name, *peer);
    EXPECT_EQ(where(), "peer");
    EXPECT_EQ(conn_->direct_route(app_.unique_name), *peer);

    // A stopped application times out over its own connection as over the bus.
    conn_->set_call_timeout_ms(200);
    (*peer)->set_call_timeout_ms(200);
    app_.process->stop();
    BusError e = failure_of(conn_->call<std::string>(MethodCall{app_.unique_name, "/peer", kFixture, "Where"}));
    EXPECT_EQ(provider_error_from_dbus("读取角色", e).kind, ProviderErrorKind::Timeout);
    app_.process->resume();
    conn_->set_call_timeout_ms(5000);
    (*peer)->set_call_timeout_ms(5000);

    // An application that exits under a call has gone; so it has for the
    // calls after, which take the bus again.
    PendingCall pending = conn_->send(MethodCall{app_.unique_name, "/fixture", kFixture, "Sleep"}, uint32_t{10000});
    // A read queued behind it is asked again over the bus, which answers as
    // it would a read sent to it: the application has gone.
    PendingCall read = conn_->send_get_property(app_.unique_name, "/fixture", kFixture, "Nothing");
    std::this_thread::sleep_for(100ms);
    auto t0 = Clock::now();
    app_.process->kill_now();
    e = failure_of(pending.take<uint32_t>());
    EXPECT_LT(ms_since(t0), 2500);  // not the sleep's end, nor the 5 s time-out
    EXPECT_EQ(rendered(e, "读取角色"), "target_lost: 读取角色失败：Connection terminated");
    e = failure_of(read.take_property<std::string>());
    EXPECT_EQ(rendered(e, "读取名称").rfind("target_lost: 读取名称失败：org.freedesktop.DBus.Error.", 0), 0u)
        << e.description();
    e = failure_of(conn_->call<uint32_t>(role_of(app_.unique_name, "/tree")));
    EXPECT_EQ(e.name, "org.freedesktop.DBus.Error.ServiceUnknown");
    EXPECT_EQ(conn_->direct_route(app_.unique_name), nullptr);
}

TEST_F(DirectRouteTest, AReadWhoseOwnConnectionClosesWhileTheApplicationLivesIsAskedAgainOverTheBus) {
    struct Case {
        const char* member;
        bool read;
    };
    for (Case c : {Case{"GetThenHangUp", true}, Case{"HangUp", false}}) {
        SCOPED_TRACE(c.member);
        auto peer = BusConnection::open_peer(peer_address_, 5000);
        ASSERT_TRUE(peer) << peer.error().description();
        conn_->route_directly(app_.unique_name, *peer);
        ASSERT_EQ(where(), "peer");
        auto got = conn_->call<std::string>(MethodCall{app_.unique_name, "/fixture", kFixture, c.member});
        if (c.read) {
            EXPECT_EQ(must(std::move(got)), "bus");
        } else {
            // Anything but a read may have been carried out: never sent twice.
            ASSERT_FALSE(got);
            EXPECT_EQ(rendered(got.error(), "执行动作"), "target_lost: 执行动作失败：Connection terminated");
        }
        // Later calls take the bus.
        EXPECT_EQ(where(), "org.freedesktop.DBus.Error.UnknownObject");
    }
}

}  // namespace
}  // namespace linux_backend

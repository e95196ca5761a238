// Applications that do not answer, against a private bus and the fixture
// service: one time-out once, brief tries while it may only be stalled, then
// an answer at once on every connection of the process, until the
// application answers again.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "linux/atspi/provider_error.h"
#include "linux/dbus/bus_connection.h"
#include "linux/dbus/not_answering.h"
#include "support/test_processes.h"

namespace linux_backend {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test_support::FixtureService;

constexpr std::string_view kFixture = "org.example.Fixture";
constexpr std::string_view kTimedOut = "provider_timeout: 询问失败：Method call timed out";
// How long a probe is waited for under a call time-out of `timeout_ms`.
constexpr long probe_ms(long timeout_ms) {
    return not_answering::probe_wait(std::chrono::milliseconds(timeout_ms)).count();
}

long ms_since(Clock::time_point t0) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
}

// The reply text of a call that the service answers at once, over the bus
// and over its own connection alike, and how long it took.
struct Timed {
    std::string text;
    long ms = 0;
};
Timed ask(BusConnection& conn, const std::string& app) {
    const Clock::time_point t0 = Clock::now();
    auto r = conn.call<uint32_t>(MethodCall{app, "/fixture", kFixture, "Sleep"}, uint32_t{0});
    const long ms = ms_since(t0);
    if (r) return {"answered", ms};
    return {provider_error_text(provider_error_from_dbus("询问", r.error())), ms};
}

class NotAnsweringTest : public ::testing::Test {
protected:
    void SetUp() override {
        char dir[] = "/tmp/not-answering-XXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        dir_ = dir;
        bus_ = test_support::start_private_bus();
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    BusConnection::Ptr open(uint32_t timeout_ms) {
        auto c = BusConnection::open_address(bus_.address, timeout_ms);
        EXPECT_TRUE(c) << c.error().description();
        return c ? *c : nullptr;
    }

    uint32_t calls_of(BusConnection& conn, const std::string& app, const char* member) {
        auto n = conn.call<uint32_t>(MethodCall{app, "/fixture", kFixture, "Calls"}, std::string(member));
        EXPECT_TRUE(n) << n.error().description();
        return n ? *n : 0;
    }

    std::string dir_;
    test_support::PrivateBus bus_;
};

TEST_F(NotAnsweringTest, AStoppedApplicationCostsOneTimeOutThenFailsAtOnceEverywhereUntilItAnswers) {
    for (bool direct : {false, true}) {
        SCOPED_TRACE(direct ? "over its own connection" : "over the bus");
        const std::string peer_address = "unix:path=" + dir_ + (direct ? "/direct" : "/bus");
        FixtureService app = test_support::start_fixture_service(bus_.address, {"--peer-address", peer_address});
        BusConnection::Ptr first = open(1000);
        BusConnection::Ptr second = open(1000);
        ASSERT_TRUE(first && second);
        if (direct) {
            auto peer = BusConnection::open_peer(peer_address, 1000);
            ASSERT_TRUE(peer) << peer.error().description();
            first->route_directly(app.unique_name, *peer);
            ASSERT_EQ(first->direct_route(app.unique_name), *peer);
        }
        app.process->stop();

        Timed t = ask(*first, app.unique_name);
        const Clock::time_point marked = Clock::now();
        EXPECT_EQ(t.text, kTimedOut);
        EXPECT_GE(t.ms, 1000);
        EXPECT_LT(t.ms, 1900);
        // Work that asks every application does not wait on it while a call
        // tried that way lately is still out.
        {
            not_answering::Impatient impatient;
            t = ask(direct ? *first : *second, app.unique_name);
            EXPECT_EQ(t.text, kTimedOut);
            EXPECT_LT(t.ms, 200);
        }
        // A stall looks the same for now: until it has been silent for a
        // whole time-out since, each call that goes the same way (over the
        // bus from another connection of the process too) tries, briefly.
        int probes = 0;
        Clock::time_point refused_from;
        for (;;) {
            refused_from = Clock::now();
            t = ask(direct || probes % 2 == 0 ? *first : *second, app.unique_name);
            ASSERT_EQ(t.text, kTimedOut);
            if (t.ms < 200) break;
            EXPECT_GE(t.ms, probe_ms(1000)) << probes;
            EXPECT_LT(t.ms, probe_ms(1000) + 500) << probes;  // a whole time-out is 1000
            ASSERT_LT(++probes, 8);
        }
        EXPECT_GE(probes, 1) << "taken as stopped at the first probe";
        // Not taken as stopped before a whole time-out of silence (the mark
        // came a little before `marked`).
        EXPECT_GE(refused_from - marked, 700ms) << probes << " probes";
        // Then it is taken as stopped: every call fails at once, on both,
        // with the same text.
        for (int i = 0; i < 6; ++i) {
            t = ask(direct || i % 2 == 0 ? *first : *second, app.unique_name);
            EXPECT_EQ(t.text, kTimedOut) << i;
            EXPECT_LT(t.ms, 200) << i;
        }

        // Only the first connection is left to hear the application: its
        // answer to a call given up on long ago is enough.
        second.reset();
        app.process->resume();
        std::this_thread::sleep_for(300ms);
        t = ask(*first, app.unique_name);
        EXPECT_EQ(t.text, "answered");
        EXPECT_LT(t.ms, 500);
        // The refused calls never reached it: the first, the probes and the last did.
        EXPECT_EQ(calls_of(*first, app.unique_name, "Sleep"), uint32_t(probes + 2));
    }
}

TEST_F(NotAnsweringTest, AnotherWayIsTriedBrieflyAndTheClosedWayMarksEveryWay) {
    const std::string peer_address = "unix:path=" + dir_ + "/peer";
    FixtureService app = test_support::start_fixture_service(bus_.address, {"--peer-address", peer_address});
    BusConnection::Ptr first = open(1500);
    BusConnection::Ptr second = open(1500);
    ASSERT_TRUE(first && second);
    auto peer = BusConnection::open_peer(peer_address, 1500);
    ASSERT_TRUE(peer) << peer.error().description();
    first->route_directly(app.unique_name, *peer);
    app.process->stop();
    EXPECT_EQ(ask(*first, app.unique_name).text, kTimedOut);
    // The bus is another way, which a toolkit inside a dialog still serves:
    // it is tried, briefly.
    Timed t = ask(*second, app.unique_name);
    EXPECT_EQ(t.text, kTimedOut);
    EXPECT_GE(t.ms, probe_ms(1500));
    EXPECT_LT(t.ms, 900);  // a whole time-out is 1500

    // Nothing can answer over the closed connection any more: its mark
    // stands for every way, and its application has been silent for longer
    // than a time-out: one more brief try, then none.
    (*peer)->close();
    std::this_thread::sleep_for(1500ms);
    t = ask(*second, app.unique_name);
    EXPECT_EQ(t.text, kTimedOut);
    EXPECT_GE(t.ms, probe_ms(1500));
    t = ask(*second, app.unique_name);
    EXPECT_EQ(t.text, kTimedOut);
    EXPECT_LT(t.ms, 200);
    app.process->resume();
    std::this_thread::sleep_for(200ms);
    t = ask(*second, app.unique_name);
    EXPECT_EQ(t.text, "answered");
    EXPECT_LT(t.ms, 500);
}

TEST_F(NotAnsweringTest, ACallLeftUnansweredWhileItsDestinationAnswersOthersMarksNothing) {
    FixtureService app = test_support::start_fixture_service(bus_.address);
    BusConnection::Ptr conn = open(600);
    ASSERT_TRUE(conn);
    PendingCall held = conn->send(MethodCall{app.unique_name, "/fixture", kFixture, "Hold"});
    std::thread reader([&] {
        for (int i = 0; i < 10; ++i) {
            EXPECT_EQ(ask(*conn, app.unique_name).text, "answered");
            std::this_thread::sleep_for(80ms);
        }
    });
    BusStatus status = held.take<wire::Unit>();
    reader.join();
    ASSERT_FALSE(status);
    EXPECT_TRUE(status.error().is_timed_out());

    // Had the held call marked it, this would fail after the brief wait;
    // it waits its whole time-out like any call.
    app.process->stop();
    Timed t = ask(*conn, app.unique_name);
    EXPECT_EQ(t.text, kTimedOut);
    EXPECT_GE(t.ms, 600);
    app.process->resume();
}

TEST_F(NotAnsweringTest, ACallerThatGivesUpEarlyFailsItsCallButMarksNothing) {
    FixtureService app = test_support::start_fixture_service(bus_.address);
    BusConnection::Ptr conn = open(1500);
    ASSERT_TRUE(conn);
    app.process->stop();
    // A request's own limit on its wait for one application, well before
    // the call's time-out.
    const Clock::time_point t0 = Clock::now();
    PendingCall call = conn->send(MethodCall{app.unique_name, "/fixture", kFixture, "Sleep"}, uint32_t{0});
    call.give_up_at(t0 + 200ms);
    BusResult<uint32_t> r = call.take<uint32_t>();
    const long ms = ms_since(t0);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is_timed_out());
    EXPECT_GE(ms, 200);
    EXPECT_LT(ms, 1000);  // not the call's own time-out
    // The application did not leave a call unanswered past its time-out: the
    // next call is no brief probe, it waits its whole time-out.
    Timed t = ask(*conn, app.unique_name);
    EXPECT_EQ(t.text, kTimedOut);
    EXPECT_GE(t.ms, 1500);
    app.process->resume();
    EXPECT_EQ(ask(*conn, app.unique_name).text, "answered");
}

TEST_F(NotAnsweringTest, AnApplicationMarkedByItsCallerIsAskedBrieflyAndOneThatLeavesIsGone) {
    FixtureService app = test_support::start_fixture_service(bus_.address);
    BusConnection::Ptr conn = open(2000);
    ASSERT_TRUE(conn);
    conn->watch_departures(nullptr);

    // One that answers all the same loses nothing.
    conn->mark_not_answering(app.unique_name);
    Timed t = ask(*conn, app.unique_name);
    EXPECT_EQ(t.text, "answered");
    EXPECT_LT(t.ms, probe_ms(2000));

    // Known to be held, it gets no grace: one brief try, then none.
    app.process->stop();
    conn->mark_not_answering(app.unique_name);
    t = ask(*conn, app.unique_name);
    EXPECT_EQ(t.text, kTimedOut);
    EXPECT_GE(t.ms, probe_ms(2000));
    EXPECT_LT(t.ms, 1000);
    t = ask(*conn, app.unique_name);
    EXPECT_EQ(t.text, kTimedOut);
    EXPECT_LT(t.ms, 200);

    // Once it has left the bus, its calls say so.
    app.process->kill_now();
    const MethodCall owner{"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner"};
    const Clock::time_point until = Clock::now() + 30s;
    while (conn->call<std::string>(owner, app.unique_name) && Clock::now() < until) std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(50ms);  // the departure's signal comes after the name is gone
    t = ask(*conn, app.unique_name);
    EXPECT_EQ(t.text.rfind("target_lost: 询问失败：org.freedesktop.DBus.Error.ServiceUnknown: ", 0), 0u) << t.text;
    EXPECT_LT(t.ms, 200);
}

TEST(NotAnsweringReport, IsDueOncePerMarkOfTheApplication) {
    const not_answering::BusId bus{0xfe, 0x11};  // a bus of this test alone
    const std::string app = ":1.41", other = ":1.42";
    const not_answering::Route own_way = 7;
    // Not marked: whatever is said about it is said each time.
    EXPECT_TRUE(not_answering::report_due(bus, app));
    EXPECT_TRUE(not_answering::report_due(bus, app));

    not_answering::mark(bus, app, not_answering::kBusRoute);
    EXPECT_TRUE(not_answering::report_due(bus, app));
    EXPECT_FALSE(not_answering::report_due(bus, app));
    // Another application is told of on its own.
    not_answering::mark(bus, other, not_answering::kBusRoute);
    EXPECT_TRUE(not_answering::report_due(bus, other));
    // Another way that does not answer, or an answer one way while the
    // other still does not: the same mark goes on.
    not_answering::mark(bus, app, own_way);
    EXPECT_FALSE(not_answering::report_due(bus, app));
    not_answering::answered(bus, app, not_answering::kBusRoute);
    EXPECT_FALSE(not_answering::report_due(bus, app));
    // Answered every way: the mark has ended, and a new one is told again.
    not_answering::answered(bus, app, own_way);
    EXPECT_TRUE(not_answering::report_due(bus, app));
    not_answering::mark(bus, app, not_answering::kBusRoute);
    EXPECT_TRUE(not_answering::report_due(bus, app));
    EXPECT_FALSE(not_answering::report_due(bus, app));
    // So after it left the bus.
    not_answering::forget(bus, app);
    not_answering::mark(bus, app, not_answering::kBusRoute, true);
    EXPECT_TRUE(not_answering::report_due(bus, app));
    EXPECT_FALSE(not_answering::report_due(bus, app));
    not_answering::forget(bus, app);
    not_answering::forget(bus, other);
}

}  // namespace
}  // namespace linux_backend

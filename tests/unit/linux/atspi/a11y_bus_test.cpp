// Locating and connecting the accessibility bus, and the connection a backend keeps.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "linux/atspi/a11y_bus.h"
#include "support/test_processes.h"

namespace linux_backend {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using backend::Timeouts;

long ms_since(Clock::time_point t0) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
}

bool starts_with(const std::string& s, std::string_view prefix) { return s.rfind(prefix, 0) == 0; }

TEST(A11yBusLocate, TakesTheAddressFromTheEnvironmentOrFromOrgA11yBus) {
    test_support::PrivateBus session = test_support::start_private_bus();
    const std::string from_service = "unix:path=/tmp/a11y-from-getaddress";
    {
        auto service = test_support::start_fixture_service(session.address, {"--a11y-address", from_service});
        struct Case {
            const char* label;
            const char* env;
            std::string address;
        };
        const Case cases[] = {
            {"unset", nullptr, from_service},
            {"empty", "", from_service},
            {"not UTF-8", "unix:path=/tmp/\xff", from_service},
            {"set", "unix:path=/tmp/a11y-from-env", "unix:path=/tmp/a11y-from-env"},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.label);
            LocateResult r = locate_a11y_bus_from(session.address, c.env);
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(r->address, c.address);
            ASSERT_TRUE(r->is_enabled) << r->is_enabled.error();
            EXPECT_TRUE(*r->is_enabled);
        }
    }

    // No org.a11y.Bus on a session bus: the address is missing unless the
    // environment gives it, and IsEnabled is a failure text that stops nothing.
    test_support::PrivateBus bare = test_support::start_private_bus();
    LocateResult none = locate_a11y_bus_from(bare.address, nullptr);
    ASSERT_FALSE(none);
    EXPECT_TRUE(starts_with(none.error(), "向 org.a11y.Bus 查询无障碍总线地址失败：org.freedesktop.DBus.Error.ServiceUnknown: "))
        << none.error();
    LocateResult env_only = locate_a11y_bus_from(bare.address, "unix:path=/tmp/a11y-from-env");
    ASSERT_TRUE(env_only) << env_only.error();
    EXPECT_EQ(env_only->address, "unix:path=/tmp/a11y-from-env");
    ASSERT_FALSE(env_only->is_enabled);
    EXPECT_TRUE(starts_with(env_only->is_enabled.error(),
                            "读取 org.a11y.Status.IsEnabled 失败：org.freedesktop.DBus.Error.ServiceUnknown: "))
        << env_only->is_enabled.error();

    // IsEnabled of the wrong type is a failure text too.
    auto texty = test_support::start_fixture_service(bare.address, {"--a11y-address", from_service, "--is-enabled", "text"});
    LocateResult typed = locate_a11y_bus_from(bare.address, nullptr);
    ASSERT_TRUE(typed) << typed.error();
    ASSERT_FALSE(typed->is_enabled);
    EXPECT_EQ(typed->is_enabled.error(), "读取 org.a11y.Status.IsEnabled 失败：variant holds \"s\", expected \"b\"");

    // Without a session bus nothing else is tried, not even the environment.
    LocateResult no_session = locate_a11y_bus_from("unix:path=/nonexistent/bus", "unix:path=/tmp/a11y-from-env");
    ASSERT_FALSE(no_session);
    EXPECT_TRUE(starts_with(no_session.error(), "连接会话总线失败：")) << no_session.error();
    EXPECT_GT(no_session.error().size(), std::string_view("连接会话总线失败：").size());
}

TEST(A11yBusLine, ShowsIsEnabledInDebugForm) {
    struct Case {
        IsEnabledResult is_enabled;
        const char* line;
    };
    const Case cases[] = {
        {true, "a11y bus=unix:path=/a IsEnabled=Ok(true)\n"},
        {false, "a11y bus=unix:path=/a IsEnabled=Ok(false)\n"},
        {wire::err(std::string("读取 org.a11y.Status.IsEnabled 失败：\"q\" \\ \n\t\x01\x7f'")),
         "a11y bus=unix:path=/a IsEnabled=Err(\"读取 org.a11y.Status.IsEnabled 失败：\\\"q\\\" \\\\ \\n\\t\\u{1}\\u{7f}'\")\n"},
        {wire::err(std::string("bad \xff byte")), "a11y bus=unix:path=/a IsEnabled=Err(\"bad \xEF\xBF\xBD byte\")\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(a11y_bus_line("unix:path=/a", c.is_enabled), c.line);
}

// A Unix socket that accepts connections (in its backlog) and never answers.
class SilentPeer {
public:
    SilentPeer() {
        path_ = "/tmp/silent-peer-" + std::to_string(::getpid());
        ::unlink(path_.c_str());
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        path_.copy(addr.sun_path, sizeof addr.sun_path - 1);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 16) != 0) {
            ADD_FAILURE() << "cannot listen on " << path_;
        }
    }
    // Closing the socket resets the waiting connections, which ends the connector threads.
    ~SilentPeer() {
        ::close(fd_);
        ::unlink(path_.c_str());
    }
    std::string address() const { return "unix:path=" + path_; }

private:
    std::string path_;
    int fd_ = -1;
};

TEST(A11yBusCacheTest, GivesUpOnAPeerThatNeverSpeaksWithinTheConnectionTimeout) {
    SilentPeer peer;
    A11yBusCache cache([&] { return LocateResult(A11yBusInfo{peer.address(), true}); });
    struct Case {
        uint32_t connection_ms;
        const char* text;
        long at_least_ms;
        long below_ms;
    };
    const Case cases[] = {
        {200, "accessibility_bus_unavailable: 连接无障碍总线超时：200 ms 内未完成", 200, 1500},
        {0, "accessibility_bus_unavailable: 连接无障碍总线超时：0 ms 内未完成", 0, 1500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.connection_ms);
        auto t0 = Clock::now();
        // The call time-out is far longer than any bound: waiting it out fails.
        auto r = cache.connect(Timeouts{c.connection_ms, 10000});
        long took = ms_since(t0);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.text);
        EXPECT_GE(took, c.at_least_ms);
        EXPECT_LT(took, c.below_ms);
        EXPECT_EQ(cache.cached(), nullptr);
    }
}

TEST(A11yBusCacheTest, ConnectsOnceThenReusesUntilResetOrClosed) {
    test_support::PrivateBus a11y = test_support::start_private_bus();
    std::string address = a11y.address;
    int located = 0;
    A11yBusCache cache([&] {
        ++located;
        return LocateResult(A11yBusInfo{address, false});
    });

    auto refused = cache.connect(std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "no_handshake: 无障碍总线连接在握手之后建立");
    EXPECT_EQ(located, 0);

    const Timeouts t{2000, 700};
    auto first = cache.connect(t);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ((*first)->call_timeout_ms(), 700u);
    EXPECT_FALSE((*first)->unique_name().empty());
    ASSERT_NE(cache.cached(), nullptr);
    ASSERT_TRUE(cache.cached()->is_enabled);
    EXPECT_FALSE(*cache.cached()->is_enabled);
    auto again = cache.connect(t);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *first);
    EXPECT_EQ(located, 1);

    // New time-outs drop the cache; a caller that still holds the old connection keeps it open.
    cache.reset();
    EXPECT_EQ(cache.cached(), nullptr);
    auto second = cache.connect(Timeouts{2000, 900});
    ASSERT_TRUE(second);
    EXPECT_NE(*second, *first);
    EXPECT_EQ((*second)->call_timeout_ms(), 900u);
    EXPECT_EQ(located, 2);
    EXPECT_FALSE((*first)->is_closed());
    EXPECT_TRUE((*first)->call<std::string>(
        MethodCall{"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId"}));

    // A closed connection is replaced on the next call.
    (*second)->close();
    auto third = cache.connect(t);
    ASSERT_TRUE(third);
    EXPECT_NE(*third, *second);
    EXPECT_EQ(located, 3);

    // So is one whose bus went away; the next bus is found by locating again.
    a11y.daemon->kill_now();
    auto deadline = Clock::now() + 30s;
    while (!(*third)->is_closed() && Clock::now() < deadline) std::this_thread::sleep_for(2ms);
    ASSERT_TRUE((*third)->is_closed());
    test_support::PrivateBus restarted = test_support::start_private_bus();
    address = restarted.address;
    auto fourth = cache.connect(t);
    ASSERT_TRUE(fourth) << fourth.error();
    EXPECT_EQ(located, 4);
    EXPECT_FALSE((*fourth)->is_closed());

    // An address that cannot be parsed or reached fails with the library's description.
    address = "";
    cache.reset();
    auto bad = cache.connect(t);
    ASSERT_FALSE(bad);
    EXPECT_TRUE(starts_with(bad.error(), "accessibility_bus_unavailable: 连接无障碍总线失败：")) << bad.error();
    EXPECT_EQ(cache.cached(), nullptr);

    A11yBusCache no_session([] { return LocateResult(wire::err(std::string("连接会话总线失败：x"))); });
    auto unlocated = no_session.connect(t);
    ASSERT_FALSE(unlocated);
    EXPECT_EQ(unlocated.error(), "accessibility_bus_unavailable: 连接会话总线失败：x");
}

}  // namespace
}  // namespace linux_backend

// The portal connection against the test portal service on a private bus:
// set-up and capability checks, requests answered through Response signals
// (with the service's faults), Closed signals and the Close calls.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "linux/portal/pipewire_remote.h"
#include "linux/portal/portal_connection.h"
#include "linux/portal/portal_names.h"
#include "linux/portal/portal_state.h"
#include "support/portal_service.h"

namespace linux_backend::portal {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test_support::PortalService;
using test_support::PrivateBus;

const std::string kRequestPrefix = "/org/freedesktop/portal/desktop/request/";
const std::string kSessionPrefix = "/org/freedesktop/portal/desktop/session/";

// A fresh folder, removed with everything in it.
struct TempDir {
    std::string path;
    TempDir() {
        char tmpl[] = "/tmp/portal-test-XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

// A listening Unix socket in a fresh folder.
struct ListeningSocket {
    TempDir dir;
    std::string path = dir.path + "/socket";
    int fd = -1;
    ListeningSocket() {
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0) {
            ADD_FAILURE() << "cannot listen on " << path;
        }
    }
    ~ListeningSocket() { ::close(fd); }
};

class PortalConnectionTest : public ::testing::Test {
protected:
    void SetUp() override { bus_ = test_support::start_private_bus(); }

    void start(const std::vector<std::string>& extra = {}) {
        portal_ = test_support::start_portal_service(bus_.address, extra);
    }

    PortalResult<std::shared_ptr<PortalState>> connect(uint32_t timeout_ms = 5000) {
        return connect_portal(test_support::bus_opener(bus_.address), timeout_ms);
    }

    std::shared_ptr<PortalState> must_connect() {
        auto s = connect();
        if (!s) throw std::runtime_error("portal set-up failed: " + s.error());
        return *s;
    }

    // Starts the service and sets up a portal state over it, kept for the test.
    PortalConnection& open_connection(const std::vector<std::string>& extra = {}) {
        start(extra);
        state_ = must_connect();
        return *state_->connection;
    }

    PendingRequest must_send(PortalConnection& c, std::string_view member = "CreateSession") {
        auto r = send_portal_request(c, names::kRemoteDesktop, member, {}, VariantDict{});
        EXPECT_TRUE(r) << r.error();
        if (!r) throw std::runtime_error("request failed");
        return std::move(r).value();
    }

    static size_t pending_count(PortalConnection& c) {
        std::lock_guard<std::mutex> lk(c.pending_mu);
        return c.pending.size();
    }

    PrivateBus bus_;
    PortalService portal_;
    std::shared_ptr<PortalState> state_;
};

TEST_F(PortalConnectionTest, SetUpReadsTheCapabilitiesInOrderAndDerivesThePrefixes) {
    start();
    auto state = must_connect();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->version, 2u);
    EXPECT_EQ(state->device_types, 3u);
    EXPECT_EQ(state->cursor_modes, 7u);
    const std::string sender = portal_sender(state->connection->connection->unique_name());
    EXPECT_EQ(state->connection->request_prefix, kRequestPrefix + sender);
    EXPECT_EQ(state->connection->session_prefix, kSessionPrefix + sender);
    EXPECT_FALSE(state->data.session);
    EXPECT_FALSE(state->data.pending);

    std::vector<std::string> read;
    for (const auto& c : portal_.calls_of("Get")) read.push_back(c["args"][1]);
    EXPECT_EQ(read, (std::vector<std::string>{"AvailableDeviceTypes", "version", "AvailableSourceTypes",
                                              "AvailableCursorModes"}));
}

TEST(PortalSender, UniqueNamesBecomePathElements) {
    EXPECT_EQ(portal_sender(":1.42"), "1_42");
    EXPECT_EQ(portal_sender("::1.2.3"), "1_2_3");
    EXPECT_EQ(portal_sender(""), "");
    PortalConnection c("1_42", nullptr);
    EXPECT_EQ(c.request_prefix, "/org/freedesktop/portal/desktop/request/1_42");
    EXPECT_EQ(c.session_prefix, "/org/freedesktop/portal/desktop/session/1_42");
}

TEST_F(PortalConnectionTest, CapabilitiesDecideWhetherTheSetUpPasses) {
    start();
    const std::string kNoWindows = "portal_unavailable: 该合成器的 ScreenCast 不支持按窗口共享";
    const std::string kNoDevices = "portal_unavailable: 该合成器的 RemoteDesktop 不提供键盘与指针";
    struct Case {
        uint32_t devices;
        uint32_t sources;
        std::string failure;  // empty: passes
    } cases[] = {
        {1, 2, ""},          // keyboard only
        {2, 2, ""},          // pointer only
        {4, 2, kNoDevices},  // touchscreen only
        {0, 3, kNoDevices},
        {3, 1, kNoWindows},  // monitors only
        {4, 1, kNoWindows},  // the source types are checked first
    };
    for (const Case& c : cases) {
        portal_.set_property(std::string(names::kRemoteDesktop), "AvailableDeviceTypes", c.devices);
        portal_.set_property(std::string(names::kScreenCast), "AvailableSourceTypes", c.sources);
        auto s = connect();
        if (c.failure.empty()) {
            EXPECT_TRUE(s) << c.devices << "/" << c.sources << ": " << s.error();
        } else {
            ASSERT_FALSE(s) << c.devices << "/" << c.sources;
            EXPECT_EQ(s.error(), c.failure);
        }
    }
}

TEST_F(PortalConnectionTest, MissingOrMistypedPropertiesFailTheSetUpWhichIsTriedAgainNextTime) {
    start({"--cursor-modes", "-1"});
    // An unreadable AvailableCursorModes is no failure.
    auto state = must_connect();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->cursor_modes, 0u);

    portal_.remove_interface(std::string(names::kRemoteDesktop));
    auto s = connect();
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(),
              "portal_unavailable: 该会话的 xdg-desktop-portal 不提供 org.freedesktop.portal.RemoteDesktop，"
              "原生 Wayland 窗口的采图与键盘、指针输入不可用（读取 AvailableDeviceTypes 失败："
              "org.freedesktop.DBus.Error.UnknownProperty: No such interface or property "
              "org.freedesktop.portal.RemoteDesktop.AvailableDeviceTypes）");

    portal_.set_property(std::string(names::kRemoteDesktop), "AvailableDeviceTypes", uint32_t{3});
    portal_.set_property(std::string(names::kRemoteDesktop), "version", std::string("2"));
    s = connect();
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(),
              "portal_unavailable: org.freedesktop.portal.RemoteDesktop.version 不是整数：variant holds \"s\", "
              "expected \"u\"");

    portal_.set_property(std::string(names::kRemoteDesktop), "version", uint32_t{1});
    state = must_connect();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->version, 1u);
}

TEST_F(PortalConnectionTest, ABusWithoutPortalOrWithoutAnswerFailsTheSetUp) {
    // No portal on the bus at all.
    auto s = connect();
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().rfind("portal_unavailable: 该会话的 xdg-desktop-portal 不提供 org.freedesktop.portal.RemoteDesktop，", 0),
              0u)
        << s.error();
    EXPECT_NE(s.error().find("org.freedesktop.DBus.Error.ServiceUnknown"), std::string::npos) << s.error();

    // Nothing listens at the address.
    s = connect_portal(test_support::bus_opener("unix:path=/nonexistent/bus"), 2000);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), "portal_unavailable: 连接会话总线失败：No such file or directory");

    // A peer that accepts the connection and never speaks does not hold the
    // set-up beyond its time-out.
    ListeningSocket silent;
    auto t0 = Clock::now();
    s = connect_portal(test_support::bus_opener("unix:path=" + silent.path), 300);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), "portal_unavailable: 连接会话总线失败：Connection timed out");
    EXPECT_LT(Clock::now() - t0, 3s);
}

TEST_F(PortalConnectionTest, RequestsCarryIncreasingTokensAndGetTheirResponses) {
    PortalConnection& c = open_connection();
    for (int i = 0; i < 3; ++i) {
        PendingRequest req = must_send(c);
        EXPECT_EQ(req.path, c.request_prefix + "/vorlix" + std::to_string(i));
        auto results = wait_portal_response(req.receiver, "创建会话", 5000ms);
        ASSERT_TRUE(results) << results.error();
        const BusValue* handle = results->find("session_handle");
        ASSERT_NE(handle, nullptr);
        ASSERT_NE(handle->get<std::string>(), nullptr);
    }
    std::vector<std::string> tokens;
    for (const auto& call : portal_.calls_of("CreateSession")) tokens.push_back(call["args"][0]["handle_token"]);
    EXPECT_EQ(tokens, (std::vector<std::string>{"vorlix0", "vorlix1", "vorlix2"}));
    EXPECT_EQ(pending_count(c), 0u);
}

TEST_F(PortalConnectionTest, OptionsAndResultsOfAnyTypeCrossTheBusWhole) {
    PortalConnection& c = open_connection();
    // Start results as the portal shares windows: a(ua{sv}) with a size (ii)
    // inside the stream's properties, and one stream whose size sits in a
    // further variant.
    auto stream = [](uint32_t node, BusValue size) {
        BusArray props{"{sv}", {}};
        props.items.push_back(BusStruct{{std::string("size"), BusVariant{{std::move(size)}}}});
        return BusValue(BusStruct{{node, std::move(props)}});
    };
    BusArray streams{"(ua{sv})", {}};
    streams.items.push_back(stream(7, BusStruct{{int32_t{800}, int32_t{600}}}));
    streams.items.push_back(stream(9, BusVariant{{BusStruct{{int32_t{-1}, int32_t{2}}}}}));
    VariantDict results;
    results.add("streams", streams);
    results.add("restore_token", std::string("abc"));
    portal_.control_call("SetResults", std::string("Start"), results);

    VariantDict options;
    options.add("types", uint32_t{3});
    options.add("multiple", true);
    options.add("empty", BusArray{"s", {}});
    auto req = send_portal_request(c, names::kRemoteDesktop, "Start",
                                   {ObjectPath{c.session_prefix + "/s0"}, std::string("")}, options);
    ASSERT_TRUE(req) << req.error();
    auto got = wait_portal_response(req->receiver, "开始共享", 5000ms);
    ASSERT_TRUE(got) << got.error();

    auto call = portal_.calls_of("Start");
    ASSERT_EQ(call.size(), 1u);
    EXPECT_EQ(call[0]["args"][2], nlohmann::json::parse(R"({"types": 3, "multiple": true, "empty": [],
                                                            "handle_token": "vorlix0"})"));

    ASSERT_NE(got->find("devices"), nullptr);
    EXPECT_EQ(*got->find("devices")->get<uint32_t>(), 3u);
    EXPECT_EQ(*got->find("restore_token")->get<std::string>(), "abc");
    const BusValue* read = got->find("streams");
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->signature(), "a(ua{sv})");
    const BusArray* items = read->get<BusArray>();
    ASSERT_NE(items, nullptr);
    ASSERT_EQ(items->items.size(), 2u);
    const BusStruct* second = items->items[1].get<BusStruct>();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(*second->fields[0].get<uint32_t>(), 9u);
    const BusStruct* entry = second->fields[1].get<BusArray>()->items[0].get<BusStruct>();
    EXPECT_EQ(*entry->fields[0].get<std::string>(), "size");
    // The entry's variant, then the further one, then (ii).
    const BusValue& inner = entry->fields[1].unwrapped().unwrapped();
    EXPECT_EQ(inner.signature(), "(ii)");
    EXPECT_EQ(*inner.get<BusStruct>()->fields[0].get<int32_t>(), -1);
}

TEST_F(PortalConnectionTest, RequestFaultsGiveTheirTexts) {
    PortalConnection& c = open_connection();
    struct Case {
        const char* fault;
        int32_t value;
        std::chrono::milliseconds wait;
        std::string expected;  // "" for success
        size_t pending_after;  // entries left in the table
    } cases[] = {
        {"early", 1, 5000ms, "", 0},  // the Response overtakes the method reply
        {"delay", 300, 5000ms, "", 0},
        {"code", 1, 5000ms, "portal_failed: 创建会话被拒绝（响应码 1）", 0},
        {"code", 2, 5000ms, "portal_failed: 创建会话被拒绝（响应码 2）", 0},
        {"silent", 1, 200ms, "portal_failed: 创建会话在 200 ms 内没有响应", 1},
        {"fail", 1, 5000ms,
         "portal_failed: org.freedesktop.portal.RemoteDesktop.CreateSession 失败："
         "org.freedesktop.portal.Error.Failed: CreateSession refused by the test portal",
         0},
        {"wrong_path", 1, 5000ms, "portal_failed: org.freedesktop.portal.RemoteDesktop.CreateSession 返回的请求对象是 {}_other，不是 {}；该 portal 版本过旧", 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.fault);
        portal_.clear_faults();
        portal_.set_fault("CreateSession", k.fault, k.value);
        {
            std::lock_guard<std::mutex> lk(c.pending_mu);
            c.pending.clear();
        }
        const std::string path = c.request_prefix + "/vorlix" + std::to_string(c.next_token.load());
        std::string expected = k.expected;
        for (size_t at; (at = expected.find("{}")) != std::string::npos;) expected.replace(at, 2, path);

        auto req = send_portal_request(c, names::kRemoteDesktop, "CreateSession", {}, VariantDict{});
        std::string outcome;
        if (!req) {
            outcome = req.error();
        } else {
            auto results = wait_portal_response(req->receiver, "创建会话", k.wait);
            if (!results) outcome = results.error();
        }
        EXPECT_EQ(outcome, expected);
        EXPECT_EQ(pending_count(c), k.pending_after);
    }
}

TEST_F(PortalConnectionTest, StrayMalformedAndForgedResponsesChangeNothing) {
    PortalConnection& c = open_connection();
    portal_.set_fault("CreateSession", "silent");
    PendingRequest req = must_send(c);

    portal_.emit_bad_response(req.path);
    // Another client on the bus answering the pending request.
    portal_.forge_response(req.path, "42:800x600", "0123abcd-89ab-cdef-0123-456789abcdef");
    portal_.emit_response(c.request_prefix + "/other", 0);
    portal_.emit_response("/org/freedesktop/portal/desktop/request/1_7/vorlix0", 0);
    // A marker request answered after them: the signal thread has handled
    // everything before it once it arrives.
    portal_.clear_faults();
    PendingRequest marker = must_send(c);
    ASSERT_TRUE(wait_portal_response(marker.receiver, "标记", 5000ms));
    EXPECT_EQ(pending_count(c), 1u);

    portal_.emit_response(req.path, 0);
    auto results = wait_portal_response(req.receiver, "创建会话", 5000ms);
    EXPECT_TRUE(results) << results.error();
    EXPECT_EQ(pending_count(c), 0u);
}

TEST_F(PortalConnectionTest, ClosedSignalsOfThePortalForThisConnectionAreQueuedByPrefix) {
    PortalConnection& c = open_connection();
    const std::string mine = c.session_prefix + "/x";
    const std::string longer = c.session_prefix + "0/x";  // a plain text prefix test
    portal_.forge_closed(c.session_prefix + "/forged");  // not from the portal
    portal_.emit_closed(mine);
    portal_.emit_closed(kSessionPrefix + "1_7/x");
    portal_.emit_closed(longer);
    PendingRequest marker = must_send(c);
    ASSERT_TRUE(wait_portal_response(marker.receiver, "标记", 5000ms));
    std::lock_guard<std::mutex> lk(c.closed_mu);
    EXPECT_EQ(c.closed, (std::vector<std::string>{mine, longer}));
}

TEST_F(PortalConnectionTest, ConcurrentRequestsGetDistinctTokensAndTheirOwnResponses) {
    PortalConnection& c = open_connection();
    portal_.set_fault("CreateSession", "early");
    constexpr int kThreads = 8, kEach = 10;
    std::atomic<int> answered{0};
    std::mutex mu;
    std::set<std::string> paths;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kEach; ++i) {
                auto req = send_portal_request(c, names::kRemoteDesktop, "CreateSession", {}, VariantDict{});
                if (!req) continue;
                {
                    std::lock_guard<std::mutex> lk(mu);
                    paths.insert(req->path);
                }
                if (wait_portal_response(req->receiver, "创建会话", 10000ms)) ++answered;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(answered.load(), kThreads * kEach);
    EXPECT_EQ(paths.size(), size_t{kThreads * kEach});
    EXPECT_EQ(c.next_token.load(), uint32_t{kThreads * kEach});
}

TEST(PortalResponseWait, ASenderDroppedUnsentEndsTheWaitAtOnce) {
    auto [sender, receiver] = make_response_channel();
    std::thread dropper([s = std::move(sender)]() mutable { std::this_thread::sleep_for(50ms); });
    auto t0 = Clock::now();
    auto r = wait_portal_response(receiver, "开始共享", 60000ms);
    dropper.join();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "portal_failed: 开始共享在 60000 ms 内没有响应");
    EXPECT_LT(Clock::now() - t0, 10s);
}

TEST(SessionObjectPath, HandlesAreCheckedAsObjectPaths) {
    struct Case {
        std::string handle;
        std::string failure;  // empty: valid
    } cases[] = {
        {"/org/freedesktop/portal/desktop/session/1_42/s0", ""},
        {"/", ""},
        {"", "portal_failed: 会话路径  不合法：an object path may not be empty"},
        {"session/1", "portal_failed: 会话路径 session/1 不合法：an object path must begin with '/'"},
        {"/a/", "portal_failed: 会话路径 /a/ 不合法：an object path may not end with '/'"},
        {"/a//b", "portal_failed: 会话路径 /a//b 不合法：an object path may not hold an empty element"},
        {"/a-b", "portal_failed: 会话路径 /a-b 不合法：character '-' is not allowed in an object path"},
    };
    for (const Case& c : cases) {
        auto r = session_object_path(c.handle);
        if (c.failure.empty()) {
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(r->value, c.handle);
        } else {
            ASSERT_FALSE(r) << c.handle;
            EXPECT_EQ(r.error(), c.failure);
        }
    }
}

TEST_F(PortalConnectionTest, TheProcessKeepsTheFirstSuccessfulSetUpAndRetriesAFailedOne) {
    start();
    portal_.remove_interface(std::string(names::kRemoteDesktop));
    TempDir dir;
    const std::string go = dir.path + "/go";
    auto probe = test_support::ChildProcess::start(
        {"/usr/bin/env", "DBUS_SESSION_BUS_ADDRESS=" + bus_.address, PORTAL_PROBE, go}, false);
    EXPECT_EQ(probe->read_line(20s), "slot empty");
    EXPECT_EQ(probe->read_line(20s).rfind("err portal_unavailable: 该会话的 xdg-desktop-portal 不提供 "
                                          "org.freedesktop.portal.RemoteDesktop", 0),
              0u);
    EXPECT_EQ(probe->read_line(20s), "slot empty");

    portal_.set_property(std::string(names::kRemoteDesktop), "AvailableDeviceTypes", uint32_t{3});
    portal_.set_property(std::string(names::kRemoteDesktop), "version", uint32_t{2});
    std::FILE* f = std::fopen(go.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_EQ(probe->read_line(20s), "ok");
    EXPECT_EQ(probe->read_line(20s), "ok");
    EXPECT_EQ(probe->read_line(20s), "shared yes");
    // Three set-ups were tried, two of them fully: the third call reused the second's state.
    EXPECT_EQ(portal_.calls_of("Get").size(), 1u + 4u);
}

TEST_F(PortalConnectionTest, CloseCallsReachTheirObjectsAndIgnoreFailures) {
    PortalConnection& c = open_connection();
    const std::string session = c.session_prefix + "/s1";
    const std::string request = c.request_prefix + "/vorlix9";
    close_portal_session(c, session);
    close_portal_request(c, request);
    close_portal_session(c, "not a path");            // refused before any call
    close_portal_session(c, "/org/example/nothing");  // an error reply, ignored
    auto sessions = portal_.calls_of("Session.Close");
    auto requests = portal_.calls_of("Request.Close");
    ASSERT_EQ(sessions.size(), 1u);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(sessions[0]["path"], session);
    EXPECT_EQ(requests[0]["path"], request);
}

TEST_F(PortalConnectionTest, PipeWireRemoteIsOurOwnDescriptorOrAFailureText) {
    ListeningSocket pipewire;
    PortalConnection& c = open_connection({"--pipewire-socket", pipewire.path});
    const std::string session = c.session_prefix + "/s1";

    auto fd = open_pipewire_remote(c, session);
    ASSERT_TRUE(fd) << fd.error();
    EXPECT_GE(fd->get(), 0);
    EXPECT_TRUE(::fcntl(fd->get(), F_GETFD) & FD_CLOEXEC);
    int peer = ::accept(pipewire.fd, nullptr, nullptr);
    EXPECT_GE(peer, 0);
    ::close(peer);
    auto call = portal_.calls_of("OpenPipeWireRemote");
    ASSERT_EQ(call.size(), 1u);
    EXPECT_EQ(call[0]["args"][0], session);

    auto bad = open_pipewire_remote(c, "/session 1");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "portal_failed: 会话路径不合法：character ' ' is not allowed in an object path");

    portal_.set_fault("OpenPipeWireRemote", "fail");
    auto failed = open_pipewire_remote(c, session);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(),
              "portal_failed: 获取 PipeWire 连接失败：org.freedesktop.portal.Error.Failed: no PipeWire for this session");
}

}  // namespace
}  // namespace linux_backend::portal

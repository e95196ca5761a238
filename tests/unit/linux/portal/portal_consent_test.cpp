// The consent session against the test portal service on a private bus:
// the four requests and their options, the grant that replaces the session,
// refusals, time-outs and Closed signals, the restore-token file, and the
// pointer warm-up claim.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <fstream>
#include <sstream>
#include <thread>

#include "backend/stderr_line.h"
#include "linux/portal/consent.h"
#include "linux/portal/restore_token.h"
#include "support/portal_service.h"

namespace linux_backend::portal {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kToken = "0123abcd-89AB-cdef-0123-456789abcdef";

// Sets or unsets an environment variable for the life of the guard.
class EnvGuard {
public:
    EnvGuard(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    ~EnvGuard() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

private:
    const char* name_;
    std::optional<std::string> old_;
};

// A fresh folder, removed with everything in it.
struct TempDir {
    std::string path;
    TempDir() {
        char tmpl[] = "/tmp/consent-test-XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << text;
}

unsigned mode_of(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 0777;
}

// ---- The restore-token file ----

class RestoreTokenTest : public ::testing::Test {
protected:
    TempDir home_;
    EnvGuard vorlix_{"VORLIX_HOME", home_.path.c_str()};
    std::string file_ = home_.path + "/desktop/wayland-portal-token";
};

TEST_F(RestoreTokenTest, ATokenIsTakenOnlyWhenWellFormedAndTheFileIsGoneEitherWay) {
    struct Case {
        std::string text;
        std::optional<std::string> token;
    } cases[] = {
        {"  " + kToken + "\n", kToken},
        {kToken, kToken},
        {"0123abcd1" + kToken.substr(9), std::nullopt},   // a digit where a '-' belongs
        {kToken.substr(1), std::nullopt},                 // 35 characters
        {kToken + "0", std::nullopt},                     // 37 characters
        {"0123abcd-89AB-cdef-0123-456789abcdeg", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        write_file(file_, c.text);
        EXPECT_EQ(take_restore_token(), c.token);
        EXPECT_FALSE(fs::exists(file_));
    }
    EXPECT_EQ(take_restore_token(), std::nullopt);  // no file at all
}

TEST_F(RestoreTokenTest, TheFolderComesFromVorlixHomeThenHome) {
    EXPECT_EQ(restore_token_path(), file_);
    {
        EnvGuard empty("VORLIX_HOME", "");
        EnvGuard home("HOME", "/home/someone");
        EXPECT_EQ(restore_token_path(), "/home/someone/.vorlix/desktop/wayland-portal-token");
    }
    EnvGuard none("VORLIX_HOME", nullptr);
    EnvGuard no_home("HOME", nullptr);
    EXPECT_EQ(restore_token_path(), std::nullopt);
    save_restore_token(kToken);  // nowhere to go: nothing happens
    EXPECT_EQ(take_restore_token(), std::nullopt);
}

TEST_F(RestoreTokenTest, SavingWritesOwnerOnlyThroughATemporaryFile) {
    // A temporary file left readable by an earlier run does not leak its mode.
    write_file(file_ + ".tmp", "stale");
    ::chmod((file_ + ".tmp").c_str(), 0644);
    ::chmod(fs::path(file_).parent_path().c_str(), 0755);
    save_restore_token(kToken);
    EXPECT_EQ(read_file(file_), kToken);
    EXPECT_EQ(mode_of(file_), 0600u);
    EXPECT_EQ(mode_of(fs::path(file_).parent_path()), 0700u);
    EXPECT_FALSE(fs::exists(file_ + ".tmp"));

    save_restore_token("second");
    EXPECT_EQ(read_file(file_), "second");
    forget_restore_token();
    EXPECT_FALSE(fs::exists(file_));
    forget_restore_token();  // no file: no complaint
}

// What can be planted at a name: each kind made at `path`, with `victim` a
// regular file holding a token that must never be read or written through.
struct Planted {
    const char* name;
    std::function<void(const std::string& path, const std::string& victim)> make;
};

const Planted kPlanted[] = {
    {"a FIFO", [](const std::string& path, const std::string&) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
    {"a link", [](const std::string& path, const std::string& victim) { fs::create_symlink(victim, path); }},
    {"a hard link", [](const std::string& path, const std::string& victim) { fs::create_hard_link(victim, path); }},
    {"another user's file",
     [](const std::string& path, const std::string&) {
         write_file(path, kToken);
         if (::geteuid() == 0) {
             ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
         }
     }},
};

// Another user's file can be made only by root.
bool can_plant(const Planted& p) { return std::string(p.name) != "another user's file" || ::geteuid() == 0; }

// Runs `f` on a thread of its own; a call still blocked after ten seconds on
// a FIFO at `fifo` is freed by opening the FIFO's other end.
template <class F>
auto bounded(F f, const std::string& fifo) {
    auto done = std::async(std::launch::async, f);
    if (done.wait_for(10s) == std::future_status::timeout) {
        ADD_FAILURE() << "blocked on " << fifo;
        int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
        done.wait();
        if (fd >= 0) ::close(fd);
    }
    return done.get();
}

TEST_F(RestoreTokenTest, WhatIsNotARegularFileOfThisUserIsNoTokenAndIsNeverWaitedOn) {
    const std::string victim = home_.path + "/victim";
    for (const Planted& p : kPlanted) {
        const std::string kind = p.name;
        // A hard link is a regular file of this user, and is taken as one.
        if (kind == "a hard link" || !can_plant(p)) continue;
        SCOPED_TRACE(kind);
        write_file(victim, kToken);
        fs::create_directories(fs::path(file_).parent_path());
        p.make(file_, victim);
        backend::flush_stderr_lines(20s);  // nothing earlier lands in the capture
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(bounded(take_restore_token, file_), std::nullopt);
        backend::flush_stderr_lines(20s);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.rfind("读取 Wayland 共享授权的 restore token 失败：" + file_, 0), 0u) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_FALSE(fs::exists(fs::symlink_status(file_)));
        EXPECT_EQ(read_file(victim), kToken);
    }
}

TEST_F(RestoreTokenTest, NothingPlantedAtTheTemporaryNameIsWrittenThrough) {
    const std::string victim = home_.path + "/victim";
    const std::string tmp = file_ + ".tmp";
    for (const Planted& p : kPlanted) {
        if (!can_plant(p)) continue;
        SCOPED_TRACE(p.name);
        write_file(victim, "precious");
        fs::create_directories(fs::path(file_).parent_path());
        p.make(tmp, victim);
        backend::flush_stderr_lines(20s);  // nothing earlier lands in the capture
        ::testing::internal::CaptureStderr();
        bounded([] { save_restore_token(kToken); }, tmp);
        backend::flush_stderr_lines(20s);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, "保存 Wayland 共享授权的 restore token 失败：wayland-portal-token.tmp 已存在，且不是本程序留下的临时文件\n");
        EXPECT_EQ(read_file(victim), "precious");
        EXPECT_FALSE(fs::exists(file_));
        fs::remove(tmp);
    }
}

TEST_F(RestoreTokenTest, AFailedSaveLeavesNoFile) {
    // The folder's place is taken by a file.
    std::ofstream(home_.path + "/desktop") << "not a folder";
    save_restore_token(kToken);
    EXPECT_FALSE(fs::exists(file_));
}

// ---- Streams of the Start results ----

BusValue stream_element(uint32_t node, std::optional<BusValue> size) {
    BusArray props{"{sv}", {}};
    if (size) props.items.push_back(BusStruct{{std::string("size"), BusVariant{{*size}}}});
    props.items.push_back(BusStruct{{std::string("position"), BusVariant{{BusStruct{{int32_t{1}, int32_t{2}}}}}}});
    return BusStruct{{node, props}};
}

TEST(ParsePortalStream, WellFormedElementsBecomeStreamsAndOthersAreSkipped) {
    const BusValue size = BusStruct{{int32_t{800}, int32_t{600}}};
    BusArray streams{"(ua{sv})", {}};
    streams.items.push_back(std::string("not a stream"));
    streams.items.push_back(stream_element(11, size));
    streams.items.push_back(BusStruct{{uint32_t{12}}});                                  // one field
    streams.items.push_back(BusStruct{{int32_t{13}, BusArray{"{sv}", {}}}});            // node not u
    streams.items.push_back(stream_element(14, std::nullopt));                          // no size
    streams.items.push_back(stream_element(15, BusStruct{{uint32_t{1}, uint32_t{2}}}));  // (uu)
    streams.items.push_back(stream_element(16, BusVariant{{size}}));                    // one more variant
    streams.items.push_back(stream_element(17, BusVariant{{BusVariant{{size}}}}));      // two more
    size_t pos = 0;
    std::vector<SessionStream> parsed;
    while (auto s = parse_portal_stream(streams, pos)) parsed.push_back(*s);
    ASSERT_EQ(parsed.size(), 5u);
    const std::pair<int32_t, int32_t> wh{800, 600};
    struct Want {
        uint32_t node;
        std::optional<std::pair<int32_t, int32_t>> size;
    } want[] = {{11, wh}, {14, std::nullopt}, {15, std::nullopt}, {16, wh}, {17, std::nullopt}};
    for (size_t i = 0; i < parsed.size(); ++i) {
        EXPECT_EQ(parsed[i].node, want[i].node);
        EXPECT_EQ(parsed[i].size, want[i].size) << "node " << want[i].node;
        EXPECT_TRUE(std::holds_alternative<Unmeasured>(parsed[i].match));
    }
}

// ---- Consent attempts against the test portal ----

class ConsentTest : public ::testing::Test {
protected:
    void SetUp() override { bus_ = test_support::start_private_bus(); }

    std::shared_ptr<PortalState> open(const std::vector<std::string>& extra = {"--streams", "41:800x600,42,43:10x10"}) {
        portal_ = test_support::start_portal_service(bus_.address, extra);
        auto s = connect_portal(test_support::bus_opener(bus_.address), 5000);
        if (!s) throw std::runtime_error("portal set-up failed: " + s.error());
        (*s)->consent_timeout = 10s;
        return *s;
    }

    // Starts an attempt and waits until it has ended.
    void consent(const std::shared_ptr<PortalState>& state, bool session_seen = false) {
        start_consent(state, session_seen, 5000ms);
        SessionGuard data = lock_portal_state(*state);
        ASSERT_TRUE(state->wake_up.wait_for(data.lock(), 30s, [&] { return !data->pending; }));
    }

    static std::optional<PortalSession> session_of(PortalState& state) { return lock_portal_state(state)->session; }
    static std::optional<std::string> last_error(PortalState& state) { return lock_portal_state(state)->last_error; }

    TempDir home_;
    EnvGuard vorlix_{"VORLIX_HOME", home_.path.c_str()};
    std::string file_ = home_.path + "/desktop/wayland-portal-token";
    test_support::PrivateBus bus_;
    test_support::PortalService portal_;
};

TEST_F(ConsentTest, AGrantBecomesTheSessionAndItsTokenIsStored) {
    write_file(file_, kToken + "\n");
    auto state = open();
    consent(state);

    auto session = session_of(*state);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->devices, 3u);
    EXPECT_FALSE(session->pointer_warmed);
    ASSERT_EQ(session->streams.size(), 3u);
    EXPECT_EQ(session->streams[0].node, 41u);
    EXPECT_EQ(session->streams[0].size, (std::pair<int32_t, int32_t>{800, 600}));
    EXPECT_EQ(session->streams[1].size, std::nullopt);
    EXPECT_EQ(last_error(*state), std::nullopt);

    auto create = portal_.calls_of("CreateSession");
    ASSERT_EQ(create.size(), 1u);
    const auto& opts = create[0]["args"][0];
    EXPECT_EQ(opts["session_handle_token"], "s" + opts["handle_token"].get<std::string>());
    EXPECT_EQ(session->handle, state->connection->session_prefix + "/" + opts["session_handle_token"].get<std::string>());

    auto devices = portal_.calls_of("SelectDevices");
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0]["args"][0], session->handle);
    EXPECT_EQ(devices[0]["args"][1]["types"], 3);
    EXPECT_EQ(devices[0]["args"][1]["persist_mode"], 2);
    EXPECT_EQ(devices[0]["args"][1]["restore_token"], kToken);  // the stored choice is asked for

    auto sources = portal_.calls_of("SelectSources");
    ASSERT_EQ(sources.size(), 1u);
    EXPECT_EQ(sources[0]["args"][1]["types"], 2);
    EXPECT_EQ(sources[0]["args"][1]["multiple"], true);
    EXPECT_EQ(sources[0]["args"][1]["cursor_mode"], 1);
    auto start = portal_.calls_of("Start");
    ASSERT_EQ(start.size(), 1u);
    EXPECT_EQ(start[0]["args"][1], "");

    // The portal's new token replaces the old one, owner-only.
    const std::string saved = read_file(file_);
    EXPECT_TRUE(is_restore_token(saved)) << saved;
    EXPECT_NE(saved, kToken);
    EXPECT_EQ(mode_of(file_), 0600u);
}

TEST_F(ConsentTest, CapabilitiesShapeTheOptions) {
    struct Case {
        std::vector<std::string> args;
        bool persist;
        bool cursor;
        int types;
    } cases[] = {
        {{"--version", "1", "--cursor-modes", "0"}, false, false, 3},
        {{"--cursor-modes", "1", "--device-types", "7"}, true, true, 3},
        {{"--cursor-modes", "6", "--device-types", "2"}, true, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1]);
        write_file(file_, kToken);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--streams", "5:10x10"});
        auto state = open(args);
        consent(state);
        auto devices = portal_.calls_of("SelectDevices").at(0)["args"][1];
        EXPECT_EQ(devices.contains("persist_mode"), c.persist);
        EXPECT_EQ(devices.contains("restore_token"), c.persist);
        EXPECT_EQ(devices["types"], c.types);
        EXPECT_EQ(portal_.calls_of("SelectSources").at(0)["args"][1].contains("cursor_mode"), c.cursor);
        // Without persistence no token comes back, and none is kept.
        EXPECT_EQ(fs::exists(file_), c.persist);
        portal_.process.reset();
        forget_restore_token();
    }
}

TEST_F(ConsentTest, RefusalsAreRecordedAndCloseTheNewSession) {
    auto state = open();
    struct Case {
        const char* member;
        const char* fault;
        int value;
        std::string error;
        bool closes;
    } cases[] = {
        {"Start", "code", 1, "consent_denied: 用户在系统授权框中取消了共享", true},
        {"Start", "code", 2, "portal_failed: 系统授权框响应码 2", true},
        {"CreateSession", "code", 2, "portal_failed: 创建会话被拒绝（响应码 2）", false},
        {"SelectDevices", "fail", 1, "portal_failed: org.freedesktop.portal.RemoteDesktop.SelectDevices 失败：", true},
        {"SelectSources", "code", 1, "portal_failed: 选择共享来源被拒绝（响应码 1）", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.member) + " " + c.fault);
        portal_.clear_faults();
        portal_.set_fault(c.member, c.fault, c.value);
        const size_t closes_before = portal_.calls_of("Session.Close").size();
        consent(state);
        auto error = last_error(*state);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->substr(0, c.error.size()), c.error);
        EXPECT_FALSE(session_of(*state));
        EXPECT_EQ(portal_.calls_of("Session.Close").size(), closes_before + (c.closes ? 1 : 0));
    }

    // Start results without a usable stream.
    portal_.clear_faults();
    portal_.set_streams("");
    consent(state);
    EXPECT_EQ(last_error(*state), "consent_incomplete: portal 的响应中没有共享的窗口，记住的共享窗口可能已不存在");
}

TEST_F(ConsentTest, AnUnansweredDialogExpiresAndItsRequestIsClosed) {
    auto state = open();
    state->consent_timeout = 300ms;
    portal_.set_fault("Start", "silent");
    consent(state);
    auto error = last_error(*state);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->rfind("consent_expired: 系统授权框在 ", 0), 0u) << *error;
    auto closed = portal_.calls_of("Request.Close");
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(portal_.calls_of("Session.Close").size(), 1u);
    std::lock_guard<std::mutex> lk(state->connection->pending_mu);
    EXPECT_TRUE(state->connection->pending.empty());
}

TEST_F(ConsentTest, AnAttemptRunsOnceAtATimeAndAGrantReplacesTheOldSession) {
    auto state = open();
    consent(state);
    const std::string first = session_of(*state)->handle;
    ASSERT_TRUE(claim_pointer_warmup(*state, first));

    portal_.set_fault("Start", "delay", 400);
    start_consent(state, true, 5000ms);
    start_consent(state, true, 5000ms);  // served by the running attempt
    {
        SessionGuard data = lock_portal_state(*state);
        ASSERT_TRUE(state->wake_up.wait_for(data.lock(), 30s, [&] { return !data->pending; }));
    }
    EXPECT_EQ(portal_.calls_of("CreateSession").size(), 2u);
    // A session existed, so no stored choice was asked for.
    EXPECT_FALSE(portal_.calls_of("SelectDevices").at(1)["args"][1].contains("restore_token"));

    const std::string second = session_of(*state)->handle;
    EXPECT_NE(second, first);
    // The old session is closed after the waiters were woken.
    auto closes = portal_.calls_of("Session.Close");
    for (int i = 0; i < 3000 && closes.empty(); ++i) {
        std::this_thread::sleep_for(10ms);
        closes = portal_.calls_of("Session.Close");
    }
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0]["path"], first);

    // The warm-up is claimed once per session.
    EXPECT_FALSE(claim_pointer_warmup(*state, first));
    EXPECT_TRUE(claim_pointer_warmup(*state, second));
    EXPECT_FALSE(claim_pointer_warmup(*state, second));
}

TEST_F(ConsentTest, AClosedSignalEndsOnlyTheCurrentSession) {
    auto state = open();
    consent(state);
    const std::string first = session_of(*state)->handle;
    consent(state, true);
    const std::string second = session_of(*state)->handle;
    ASSERT_TRUE(fs::exists(file_));

    // The signal thread queues a Closed signal; the next lock applies it.
    portal_.emit_closed(first);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(session_of(*state)->handle, second);
    EXPECT_TRUE(fs::exists(file_));

    // Even while an attempt is pending.
    lock_portal_state(*state)->pending = true;
    portal_.emit_closed(second);
    for (int i = 0; i < 3000 && session_of(*state); ++i) std::this_thread::sleep_for(10ms);
    SessionGuard data = lock_portal_state(*state);
    EXPECT_FALSE(data->session);
    EXPECT_TRUE(data->pending);
    EXPECT_EQ(data->last_error, "portal_session_closed: 共享已结束（用户停止了共享，或共享的窗口已关闭）");
    EXPECT_FALSE(fs::exists(file_));
}

}  // namespace
}  // namespace linux_backend::portal

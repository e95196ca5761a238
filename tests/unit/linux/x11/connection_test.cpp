// Opening the X11 connection to a server that wants a cookie: the authority
// file read by the backend itself, and a process out of file descriptors,
// which learns why and writes nothing of the server's own texts on standard
// error. The connection is opened in a child process whose descriptor table
// the test fills.
#include <X11/Xauth.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "linux/x11/authority.h"
#include "linux/x11/connection.h"
#include "support/xvfb_server.h"

namespace linux_backend {
namespace {

using test_support::XvfbServer;

const std::string kCookie = "0123456789abcdef";

std::string hostname() {
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    return host;
}

// Writes an authority file with one MIT-MAGIC-COOKIE-1 entry per display number.
void write_authority(const std::string& path, const std::vector<std::string>& numbers, const std::string& cookie) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::string host = hostname();
    std::string name = "MIT-MAGIC-COOKIE-1";
    for (std::string number : numbers) {
        std::string data = cookie;
        Xauth a{};
        a.family = FamilyLocal;
        a.address_length = static_cast<unsigned short>(host.size());
        a.address = host.data();
        a.number_length = static_cast<unsigned short>(number.size());
        a.number = number.data();
        a.name_length = static_cast<unsigned short>(name.size());
        a.name = name.data();
        a.data_length = static_cast<unsigned short>(data.size());
        a.data = data.data();
        ASSERT_EQ(XauWriteAuth(f, &a), 1);
    }
    std::fclose(f);
}

struct ChildResult {
    std::string report;  // one line per attempt: "ok" or the failure text
    std::string stderr_text;
};

// Opens connections in a child whose descriptors below a limit are all
// taken, giving back `free_fds[i]` of them before the i-th attempt; without
// `free_fds`, one connection with no limit.
ChildResult connect_in_child(const std::string& display, const std::string& authority,
                             const std::optional<std::vector<int>>& free_fds) {
    int report[2], err[2];
    EXPECT_EQ(::pipe2(report, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::alarm(10);  // a connection that hangs fails the test instead of holding it
        ::dup2(err[1], STDERR_FILENO);
        ::setenv("DISPLAY", display.c_str(), 1);
        ::setenv("XAUTHORITY", authority.c_str(), 1);
        if (!free_fds) {
            auto state = x11::open_x11();
            std::string out = (state ? std::string("ok") : state.error()) + "\n";
            ::_exit(::write(report[1], out.data(), out.size()) == static_cast<ssize_t>(out.size()) ? 0 : 3);
        }
        // Every descriptor below the limit is taken; the highest open one
        // decides the limit.
        int highest = 0;
        if (DIR* d = ::opendir("/proc/self/fd")) {
            while (dirent* e = ::readdir(d)) highest = std::max(highest, std::atoi(e->d_name));
            ::closedir(d);
        }
        rlimit limit{static_cast<rlim_t>(highest + 1), static_cast<rlim_t>(highest + 1)};
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(2);
        std::vector<int> fillers;
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers.push_back(fd);
        std::string out;
        for (int n : *free_fds) {
            for (int i = 0; i < n && !fillers.empty(); ++i) {
                ::close(fillers.back());
                fillers.pop_back();
            }
            auto state = x11::open_x11();
            out += state ? std::string("ok") : state.error();
            out += "\n";
            // The connection's own descriptor goes back to the pool.
        }
        ssize_t written = ::write(report[1], out.data(), out.size());
        ::_exit(written == static_cast<ssize_t>(out.size()) ? 0 : 3);
    }
    ::close(report[1]);
    ::close(err[1]);
    auto read_all = [](int fd) {
        std::string s;
        char buf[4096];
        for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) s.append(buf, static_cast<size_t>(n));
        ::close(fd);
        return s;
    };
    ChildResult r{read_all(report[0]), read_all(err[0])};
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    return r;
}

class X11ConnectionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = std::filesystem::temp_directory_path() / ("x11-auth-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        const std::string server_auth = (dir_ / "server").string();
        write_authority(server_auth, {"0"}, kCookie);
        server_ = XvfbServer::start({"-auth", server_auth}, why_, failed_);
    }
    static void TearDownTestSuite() {
        server_.reset();
        std::filesystem::remove_all(dir_);
    }
    void SetUp() override {
        if (!server_) {
            if (failed_) FAIL() << why_;
            GTEST_SKIP() << why_;
        }
    }
    std::string number() const { return server_->display().substr(1); }

    static inline std::filesystem::path dir_;
    static inline std::unique_ptr<XvfbServer> server_;
    static inline std::string why_;
    static inline bool failed_ = false;
};

TEST_F(X11ConnectionTest, OutOfDescriptorsTheCauseIsNamedAndTheServerSaysNothing) {
    const std::string authority = (dir_ / "client").string();
    write_authority(authority, {"99", number()}, kCookie);

    // None free: neither the authority file nor a socket can be opened. One
    // free: enough for the file and then the socket, one after the other.
    ChildResult r = connect_in_child(server_->display(), authority, std::vector<int>{0, 1});
    const std::string unreadable = "读取授权文件 " + authority + " 失败：Too many open files";
    EXPECT_EQ(r.report, "连接 X 服务器失败：" + unreadable + "；抽象套接字：" + unreadable + "\nok\n");
    EXPECT_EQ(r.stderr_text, "");
}

TEST_F(X11ConnectionTest, ARefusalIsToldOnOneLineAndNotByTheServerOnStandardError) {
    const std::string refused = "X 服务器拒绝连接：Authorization required, but no authorization protocol specified";
    const std::string wrong = "X 服务器拒绝连接：Invalid MIT-MAGIC-COOKIE-1 key";
    const std::string file = (dir_ / "client").string();
    const std::string unreadable = refused + "，读取授权文件 " + dir_.string() + " 失败：Is a directory";
    auto both = [](const std::string& why) { return "连接 X 服务器失败：" + why + "；抽象套接字：" + why + "\n"; };
    struct Case {
        const char* what;
        std::string authority;
        std::optional<std::string> cookie;  // written to `authority`; none: no file
        std::string report;
    };
    const Case cases[] = {
        {"the right cookie", file, kCookie, "ok\n"},
        {"no authority file", file, std::nullopt, both(refused)},
        {"a wrong cookie", file, "fedcba9876543210", both(wrong)},
        {"an authority file that cannot be read", dir_.string(), std::nullopt, both(unreadable)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        std::filesystem::remove(file);
        if (k.cookie) write_authority(k.authority, {number()}, *k.cookie);
        ChildResult r = connect_in_child(server_->display(), k.authority, std::nullopt);
        EXPECT_EQ(r.report, k.report);
        EXPECT_EQ(r.stderr_text, "");
    }
}

// An authority file that never ends, or could not be one, is refused at
// once: no read blocks, none goes on for ever, and libxcb is not left to
// read it itself (it would for a display on another host).
TEST_F(X11ConnectionTest, AnAuthorityFileThatNeverEndsIsRefusedAtOnce) {
    const std::string refused = "X 服务器拒绝连接：Authorization required, but no authorization protocol specified";
    const std::string fifo = (dir_ / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string large = (dir_ / "large").string();
    write_authority(large, {number()}, kCookie);
    std::filesystem::resize_file(large, x11::kMaxAuthorityBytes + 1);
    const std::string not_regular = "失败：不是普通文件";
    const std::string too_large = "失败：超过 1024 KiB，不是授权文件";
    auto both = [](const std::string& why) { return "连接 X 服务器失败：" + why + "；抽象套接字：" + why + "\n"; };
    struct Case {
        const char* what;
        std::string display;
        std::string authority;
        std::string report;
    };
    const std::string local = server_->display();
    const std::string remote = "localhost" + local;
    const Case cases[] = {
        {"/dev/zero", local, "/dev/zero", both(refused + "，读取授权文件 /dev/zero " + not_regular)},
        {"/dev/urandom", local, "/dev/urandom", both(refused + "，读取授权文件 /dev/urandom " + not_regular)},
        {"a FIFO without a writer", local, fifo, both(refused + "，读取授权文件 " + fifo + " " + not_regular)},
        {"a file larger than any real one", local, large,
         both(refused + "，读取授权文件 " + large + " " + too_large)},
        {"a FIFO for a display on another host", remote, fifo,
         "连接 X 服务器失败：连接出错（套接字或协议错误），读取授权文件 " + fifo + " " + not_regular +
             "；抽象套接字：显示不在本机\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const auto start = std::chrono::steady_clock::now();
        ChildResult r = connect_in_child(k.display, k.authority, std::nullopt);
        // A read that blocks or never ends runs into the child's 10 s alarm.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3000));
        EXPECT_EQ(r.report, k.report);
        EXPECT_EQ(r.stderr_text, "");
    }
}

TEST(AuthorityFile, EntriesUpToTheFirstOneCutShort) {
    auto counted = [](std::string s) { return std::string{'\0', static_cast<char>(s.size())} + s; };
    const std::string entry = std::string{'\x01', '\0'} + counted("h") + counted("7") + counted("pq") + counted("abc");
    const std::string bytes = entry + entry + entry.substr(0, 9);
    auto entries = x11::parse_authority(bytes);  // views into `bytes`
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].family, FamilyLocal);
    EXPECT_EQ(entries[1].address, "h");
    EXPECT_EQ(entries[1].number, "7");
    EXPECT_EQ(entries[1].name, "pq");
    EXPECT_EQ(entries[1].data, "abc");
    EXPECT_TRUE(x11::parse_authority("").empty());
    EXPECT_TRUE(x11::parse_authority(std::string(1, '\0')).empty());
}

TEST_F(X11ConnectionTest, TheEntryOfThisHostAndDisplayWithTheFirstProtocol) {
    const std::string file = (dir_ / "entries").string();
    const std::string host = hostname();
    struct Entry {
        unsigned short family;
        std::string address, number, protocol, data;
    };
    auto write = [&](const std::vector<Entry>& entries) {
        FILE* f = std::fopen(file.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        for (Entry e : entries) {
            Xauth a{e.family,
                    static_cast<unsigned short>(e.address.size()), e.address.data(),
                    static_cast<unsigned short>(e.number.size()), e.number.data(),
                    static_cast<unsigned short>(e.protocol.size()), e.protocol.data(),
                    static_cast<unsigned short>(e.data.size()), e.data.data()};
            ASSERT_EQ(XauWriteAuth(f, &a), 1);
        }
        std::fclose(f);
    };
    const std::string mit = "MIT-MAGIC-COOKIE-1", xdm = "XDM-AUTHORIZATION-1";
    struct Case {
        const char* what;
        std::vector<Entry> entries;
        std::optional<std::string> data;  // of the entry found
    };
    const Case cases[] = {
        {"this display", {{FamilyLocal, host, "99", mit, "other"}, {FamilyLocal, host, "7", mit, "mine"}}, "mine"},
        {"any display", {{FamilyLocal, host, "", mit, "any"}}, "any"},
        {"any host", {{FamilyWild, "", "7", mit, "wild"}}, "wild"},
        {"another display only", {{FamilyLocal, host, "70", mit, "other"}}, std::nullopt},
        {"another host only", {{FamilyLocal, host + "x", "7", mit, "other"}}, std::nullopt},
        {"an unknown protocol only", {{FamilyLocal, host, "7", "SUN-DES-1", "des"}}, std::nullopt},
        {"the first protocol wins over an earlier entry", {{FamilyLocal, host, "7", mit, "cookie"},
                                                           {FamilyLocal, host, "7", xdm, "xdm"}}, "xdm"},
    };
    const std::string_view protocols[] = {xdm, mit};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        write(k.entries);
        auto found = x11::find_local_auth(file, "7", protocols);
        ASSERT_TRUE(found.ok()) << found.error().text;
        EXPECT_EQ(found.value() ? std::optional<std::string>(found.value()->data) : std::nullopt, k.data);
        // The choice libXau makes for the X libraries, from the same file.
        ::setenv("XAUTHORITY", file.c_str(), 1);
        char* names[] = {const_cast<char*>(xdm.c_str()), const_cast<char*>(mit.c_str())};
        int lengths[] = {static_cast<int>(xdm.size()), static_cast<int>(mit.size())};
        Xauth* libxau = XauGetBestAuthByAddr(FamilyLocal, static_cast<unsigned short>(host.size()), host.c_str(), 1,
                                             "7", 2, names, lengths);
        ::unsetenv("XAUTHORITY");
        EXPECT_EQ(libxau ? std::optional<std::string>(std::string(libxau->data, libxau->data_length)) : std::nullopt,
                  k.data);
        if (libxau != nullptr) XauDisposeAuth(libxau);
    }
    // No file is no cookie; a file that is not readable is a failure.
    EXPECT_FALSE(x11::find_local_auth((dir_ / "missing").string(), "7", protocols).value());
    EXPECT_FALSE(x11::find_local_auth("", "7", protocols).value());
    auto unreadable = x11::find_local_auth(dir_.string(), "7", protocols);
    ASSERT_FALSE(unreadable.ok());
    EXPECT_EQ(unreadable.error().text, "读取授权文件 " + dir_.string() + " 失败：Is a directory");
    EXPECT_FALSE(unreadable.error().out_of_descriptors());
}

}  // namespace
}  // namespace linux_backend

// The restore-token file: read once and deleted, written through a
// temporary file that is synced and renamed into place. Whatever else may sit
// at either name (a link, a FIFO, another user's file) is never followed,
// waited on, read or written through.
#include "linux/portal/restore_token.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "backend/stderr_line.h"
#include "backend/write_all.h"
#include "linux/dbus/bus_message.h"

namespace linux_backend::portal {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSaveFailed = "保存 Wayland 共享授权的 restore token 失败：";
constexpr std::string_view kReadFailed = "读取 Wayland 共享授权的 restore token 失败：";
constexpr std::string_view kNotRegular = " 不是普通文件";
constexpr std::string_view kNotOwned = " 的属主不是当前用户";
constexpr std::string_view kTempTaken = " 已存在，且不是本程序留下的临时文件";
// A token is 36 bytes; a longer file is no token and is not read further.
constexpr size_t kMaxTokenFile = 4096;

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::string_view trim(std::string_view s) {
    constexpr std::string_view kBlank = " \t\n\r\f\v";
    size_t b = s.find_first_not_of(kBlank);
    if (b == std::string_view::npos) return {};
    size_t e = s.find_last_not_of(kBlank);
    return s.substr(b, e - b + 1);
}

// Why what is at `path` is not taken as the token file; empty when it is a
// regular file of this user.
std::string not_a_token_file(const std::string& path, const struct stat& st) {
    if (!S_ISREG(st.st_mode)) return path + std::string(kNotRegular);
    if (st.st_uid != ::geteuid()) return path + std::string(kNotOwned);
    return {};
}

// The text of the token file, read without following a link and without
// waiting on a FIFO or device; none with a problem to report when the file
// is not a regular file of this user or cannot be read, none with no
// problem when there is no file.
std::optional<std::string> read_token_file(const std::string& path, std::string& problem) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) problem = path + "：" + errno_text(errno);
        return std::nullopt;
    }
    // Looked at before opening, since opening a device may already act on it.
    if (problem = not_a_token_file(path, st); !problem.empty()) return std::nullopt;
    OwnedFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) {
        problem = path + "：" + errno_text(errno);
        return std::nullopt;
    }
    // And again on what was opened: the name may have been swapped meanwhile.
    if (::fstat(fd.get(), &st) != 0) {
        problem = path + "：" + errno_text(errno);
        return std::nullopt;
    }
    if (problem = not_a_token_file(path, st); !problem.empty()) return std::nullopt;
    std::string text(kMaxTokenFile + 1, '\0');
    size_t got = 0;
    while (got < text.size()) {
        ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            problem = path + "：" + errno_text(errno);
            return std::nullopt;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    text.resize(got);
    return text;
}

// Creates the temporary file exclusively, so that nothing already at its
// name (a planted file, a link, a hard link to another file) is written
// through. A stale one of our own, left by a save that died before its
// rename, is removed first; anything else there fails the save.
int create_temporary(int dir, const std::string& name, std::string& failure) {
    for (int attempt = 0;; ++attempt) {
        int fd = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) return fd;
        if (errno != EEXIST || attempt > 0) break;
        struct stat st {};
        if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;
            break;
        }
        if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1) {
            failure = name + std::string(kTempTaken);
            return -1;
        }
        // Only the name goes: whatever may have been swapped in is not touched.
        if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) break;
    }
    failure = errno_text(errno);
    return -1;
}

// The failure text of one save, or empty on success.
std::string save_to(const std::string& path, const std::string& token) {
    const fs::path target(path);
    if (!target.has_parent_path()) return "没有上级目录";
    const fs::path folder = target.parent_path();
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return ec.message();
    OwnedFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) return errno_text(errno);
    while (::fchmod(dir.get(), 0700) != 0) {
        if (errno != EINTR) return errno_text(errno);
    }
    const std::string name = target.filename().string();
    const std::string tmp = name + ".tmp";
    std::string failure;
    OwnedFd fd(create_temporary(dir.get(), tmp, failure));
    if (fd.get() < 0) return failure;
    // Exactly owner-only, whatever the umask.
    if (::fchmod(fd.get(), 0600) != 0) failure = errno_text(errno);
    if (failure.empty()) {
        if (int e = backend::write_all(fd.get(), token)) failure = errno_text(e);
    }
    if (failure.empty() && ::fsync(fd.get()) != 0) failure = errno_text(errno);
    if (failure.empty() && ::renameat(dir.get(), tmp.c_str(), dir.get(), name.c_str()) != 0) {
        failure = errno_text(errno);
    }
    if (!failure.empty()) {
        ::unlinkat(dir.get(), tmp.c_str(), 0);
        return failure;
    }
    // The rename itself lasts only once the folder is on storage too.
    if (::fsync(dir.get()) != 0) return errno_text(errno);
    return {};
}

}  // namespace

std::optional<std::string> restore_token_path() {
    fs::path folder;
    const char* home = std::getenv("VORLIX_HOME");
    if (home != nullptr && home[0] != '\0') {
        folder = home;
    } else if (const char* h = std::getenv("HOME")) {
        folder = fs::path(h) / ".vorlix";
    } else {
        return std::nullopt;
    }
    return (folder / "desktop" / "wayland-portal-token").string();
}

bool is_restore_token(std::string_view text) {
    if (text.size() != 36) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : !is_hex(text[i])) return false;
    }
    return true;
}

std::optional<std::string> take_restore_token() {
    std::optional<std::string> path = restore_token_path();
    if (!path) return std::nullopt;
    std::string problem;
    std::optional<std::string> text = read_token_file(*path, problem);
    // Removing the name follows no link and waits on nothing.
    ::unlink(path->c_str());
    if (!problem.empty()) backend::write_stderr_line(std::string(kReadFailed) + problem + "\n");
    if (!text) return std::nullopt;
    std::string_view token = trim(*text);
    if (!is_restore_token(token)) return std::nullopt;
    return std::string(token);
}

void save_restore_token(const std::string& token) {
    std::optional<std::string> path = restore_token_path();
    if (!path) return;
    std::string failure = save_to(*path, token);
    if (!failure.empty()) backend::write_stderr_line(std::string(kSaveFailed) + failure + "\n");
}

void forget_restore_token() {
    if (std::optional<std::string> path = restore_token_path()) ::unlink(path->c_str());
}

}  // namespace linux_backend::portal

// The restore-token file: read once and deleted, written through a
// temporary file that is synced and renamed into place.
#include "linux/portal/restore_token.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "backend/stderr_line.h"

namespace linux_backend::portal {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSaveFailed = "保存 Wayland 共享授权的 restore token 失败：";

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

std::string errno_text(int e) { return std::strerror(e); }

// Writes all of `data`, retrying when interrupted; the errno of a failure.
int write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return 0;
}

// The failure text of one save, or empty on success.
std::string save_to(const std::string& path, const std::string& token) {
    const fs::path target(path);
    if (!target.has_parent_path()) return "没有上级目录";
    const fs::path folder = target.parent_path();
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return ec.message();
    while (::chmod(folder.c_str(), 0700) != 0) {
        if (errno != EINTR) return errno_text(errno);
    }
    const std::string tmp = path + ".tmp";
    // O_NOFOLLOW: a link planted at the temporary name is not followed.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return errno_text(errno);
    // A temporary file left by an earlier run may carry other permissions.
    std::string failure;
    if (::fchmod(fd, 0600) != 0) failure = errno_text(errno);
    if (failure.empty()) {
        if (int e = write_all(fd, token)) failure = errno_text(e);
    }
    if (failure.empty() && ::fsync(fd) != 0) failure = errno_text(errno);
    if (failure.empty() && ::rename(tmp.c_str(), path.c_str()) != 0) failure = errno_text(errno);
    ::close(fd);
    return failure;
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
    std::ifstream in(*path, std::ios::binary);
    std::ostringstream text;
    const bool read = in && (text << in.rdbuf()) && !in.bad();
    in.close();
    ::unlink(path->c_str());
    if (!read) return std::nullopt;
    std::string_view token = trim(text.view());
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

// Reading the X authority file. The file is read here rather than by the X
// libraries so that a file that cannot be opened (out of descriptors, say)
// is reported as such instead of showing as the server's refusal, and so
// that a file that never ends (a device, a FIFO) cannot hold the reader up:
// only a regular file of a plausible size is read, at once and without
// blocking.
#include "linux/x11/authority.h"

#include <X11/Xauth.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace linux_backend::x11 {
namespace {

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

AuthFileError read_failure(const std::string& file, int err, std::string why) {
    return {err, "读取授权文件 " + file + " 失败：" + std::move(why)};
}

AuthFileError read_failure(const std::string& file, int err) { return read_failure(file, err, std::strerror(err)); }

// Reads big-endian counted fields front to back.
class Fields {
public:
    explicit Fields(std::string_view bytes) : bytes_(bytes) {}
    bool at_end() const { return pos_ == bytes_.size(); }
    std::optional<uint16_t> number() {
        if (bytes_.size() - pos_ < 2) return std::nullopt;
        const auto hi = static_cast<uint8_t>(bytes_[pos_]);
        const auto lo = static_cast<uint8_t>(bytes_[pos_ + 1]);
        pos_ += 2;
        return static_cast<uint16_t>(hi << 8 | lo);
    }
    std::optional<std::string_view> counted() {
        auto n = number();
        if (!n || bytes_.size() - pos_ < *n) return std::nullopt;
        std::string_view s = bytes_.substr(pos_, *n);
        pos_ += *n;
        return s;
    }

private:
    std::string_view bytes_;
    size_t pos_ = 0;
};

}  // namespace

bool is_out_of_descriptors(int err) { return err == EMFILE || err == ENFILE; }

bool AuthFileError::out_of_descriptors() const { return is_out_of_descriptors(code); }

std::string authority_file_name() {
    if (const char* name = std::getenv("XAUTHORITY")) return name;
    if (const char* home = std::getenv("HOME")) return std::string(home) + "/.Xauthority";
    return {};
}

std::vector<AuthFileEntry> parse_authority(std::string_view bytes) {
    std::vector<AuthFileEntry> entries;
    Fields in(bytes);
    // A cut-off last entry ends the list, as it does for libXau.
    while (!in.at_end()) {
        auto family = in.number();
        auto address = in.counted();
        auto number = in.counted();
        auto name = in.counted();
        auto data = in.counted();
        if (!data) break;
        entries.push_back({*family, *address, *number, *name, *data});
    }
    return entries;
}

std::optional<AuthEntry> best_local_auth(std::span<const AuthFileEntry> entries, std::string_view hostname,
                                         std::string_view number, std::span<const std::string_view> protocols) {
    // An entry matches the local family (or any family) with this host's
    // name, and this display number (or any number).
    const AuthFileEntry* best = nullptr;
    size_t best_rank = protocols.size();
    for (const AuthFileEntry& e : entries) {
        const bool host_matches = e.family == FamilyWild || (e.family == FamilyLocal && e.address == hostname);
        if (!host_matches || (!e.number.empty() && e.number != number)) continue;
        for (size_t rank = 0; rank < best_rank; ++rank) {
            if (protocols[rank] == e.name) {
                best = &e;
                best_rank = rank;
                break;
            }
        }
        if (best_rank == 0) break;
    }
    if (best == nullptr) return std::nullopt;
    return AuthEntry{std::string(best->name), std::string(best->data)};
}

wire::Result<std::optional<std::string>, AuthFileError> read_authority_file(const std::string& file) {
    if (file.empty()) return std::optional<std::string>();
    // Non-blocking: opening a FIFO must not wait for a writer, nor reading a
    // special file for data.
    Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) {
        if (errno == ENOENT || errno == ENOTDIR) return std::optional<std::string>();
        return wire::err(read_failure(file, errno));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return wire::err(read_failure(file, errno));
    if (S_ISDIR(st.st_mode)) return wire::err(read_failure(file, EISDIR));
    if (!S_ISREG(st.st_mode)) return wire::err(read_failure(file, EINVAL, "不是普通文件"));
    const auto too_large = [&] {
        return wire::err(read_failure(file, EFBIG, "超过 " + std::to_string(kMaxAuthorityBytes / 1024) +
                                                       " KiB，不是授权文件"));
    };
    if (static_cast<uint64_t>(st.st_size) > kMaxAuthorityBytes) return too_large();
    // A regular file may still grow, or report no size (files under /proc):
    // read at most one byte beyond the limit.
    std::string bytes;
    char buf[16384];
    while (true) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            return wire::err(read_failure(file, errno));
        }
        bytes.append(buf, static_cast<size_t>(n));
        if (bytes.size() > kMaxAuthorityBytes) return too_large();
    }
    return std::optional<std::string>(std::move(bytes));
}

wire::Result<std::optional<AuthEntry>, AuthFileError> find_local_auth(
    const std::string& file, std::string_view number, std::span<const std::string_view> protocols) {
    auto bytes = read_authority_file(file);
    if (!bytes) return wire::err(std::move(bytes).error());
    if (!*bytes) return std::optional<AuthEntry>();
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    return best_local_auth(parse_authority(**bytes), host, number, protocols);
}

}  // namespace linux_backend::x11

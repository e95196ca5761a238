// Asking an X server whether it accepts a client, with the connection set-up
// request of the X11 protocol on a socket of our own.
#include "linux/x11/setup_check.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace linux_backend::x11 {
namespace {

// A server that accepted the socket but does not answer is not waited for
// beyond this; libxcb's own connection then meets it as it always did.
constexpr auto kAnswerLimit = std::chrono::seconds(5);

void put16(std::string& out, uint16_t v) {
    char b[2];
    std::memcpy(b, &v, 2);  // the byte order the request announces: ours
    out.append(b, 2);
}

void pad4(std::string& out) { out.append((4 - out.size() % 4) % 4, '\0'); }

bool write_whole(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

bool read_whole(int fd, char* out, size_t size, std::chrono::steady_clock::time_point end) {
    while (size > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        int r = ::poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        ssize_t n = ::read(fd, out, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        out += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// The reason as one line: white space runs, line feeds included, become one
// blank, and none leads or trails.
std::string one_line(std::string_view text) {
    std::string out;
    bool blank = false;
    for (char ch : text) {
        if (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\0') {
            blank = !out.empty();
            continue;
        }
        if (blank) out += ' ';
        blank = false;
        out += ch;
    }
    return out;
}

int connect_address(const std::string& path, bool abstract) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const size_t offset = abstract ? 1 : 0;
    if (path.size() + offset >= sizeof addr.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(addr.sun_path + offset, path.data(), path.size());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size() + (abstract ? 0 : 1));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
        int err = errno;
        ::close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

}  // namespace

int connect_local_socket(int display, bool abstract_only) {
    const std::string path = "/tmp/.X11-unix/X" + std::to_string(display);
    int fd = connect_address(path, true);
    if (fd >= 0 || abstract_only) return fd;
    return connect_address(path, false);
}

std::optional<std::string> server_refusal(int fd, std::string_view name, std::string_view data) {
    std::string request;
    request += std::endian::native == std::endian::little ? 'l' : 'B';
    request += '\0';
    put16(request, 11);  // protocol 11.0
    put16(request, 0);
    put16(request, static_cast<uint16_t>(name.size()));
    put16(request, static_cast<uint16_t>(data.size()));
    put16(request, 0);
    request += name;
    pad4(request);
    request += data;
    pad4(request);

    std::optional<std::string> refusal;
    const auto end = std::chrono::steady_clock::now() + kAnswerLimit;
    char head[8];
    if (write_whole(fd, request) && read_whole(fd, head, sizeof head, end) && head[0] != 1) {
        // Failed (0) gives the reason's length in byte 1; Authenticate (2)
        // gives only the length of the data that holds it.
        uint16_t units = 0;
        std::memcpy(&units, head + 6, 2);
        std::string more(size_t{units} * 4, '\0');
        if (read_whole(fd, more.data(), more.size(), end)) {
            if (head[0] == 0) more.resize(std::min<size_t>(more.size(), static_cast<unsigned char>(head[1])));
            refusal = "X 服务器拒绝连接：" + one_line(more);
        }
    }
    ::close(fd);
    return refusal;
}

}  // namespace linux_backend::x11

// Reading the X authority file. The file is read here rather than by the X
// libraries so that a file that cannot be opened (out of descriptors, say)
// is reported as such instead of showing as the server's refusal.
#include "linux/x11/authority.h"

#include <X11/Xauth.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace linux_backend::x11 {
namespace {

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
struct AuthDisposer {
    void operator()(Xauth* a) const { XauDisposeAuth(a); }
};
using AuthPtr = std::unique_ptr<Xauth, AuthDisposer>;

std::string_view field(const char* data, unsigned short length) {
    return length == 0 ? std::string_view() : std::string_view(data, length);
}

AuthFileError read_failure(const std::string& file, int err) {
    return {err, "读取授权文件 " + file + " 失败：" + std::strerror(err)};
}

}  // namespace

bool is_out_of_descriptors(int err) { return err == EMFILE || err == ENFILE; }

bool AuthFileError::out_of_descriptors() const { return is_out_of_descriptors(code); }

std::string authority_file_name() {
    if (const char* name = std::getenv("XAUTHORITY")) return name;
    if (const char* home = std::getenv("HOME")) return std::string(home) + "/.Xauthority";
    return {};
}

wire::Result<std::optional<AuthEntry>, AuthFileError> find_local_auth(
    const std::string& file, std::string_view number, std::span<const std::string_view> protocols) {
    if (file.empty()) return std::optional<AuthEntry>();
    std::unique_ptr<FILE, FileCloser> in(std::fopen(file.c_str(), "rbe"));
    if (!in) {
        if (errno == ENOENT || errno == ENOTDIR) return std::optional<AuthEntry>();
        return wire::err(read_failure(file, errno));
    }
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    const std::string_view hostname(host);

    // An entry matches the local family (or any family) with this host's
    // name, and this display number (or any number).
    AuthPtr best;
    size_t best_rank = protocols.size();
    errno = 0;
    while (AuthPtr entry{XauReadAuth(in.get())}) {
        const bool host_matches = entry->family == FamilyWild ||
                                  (entry->family == FamilyLocal &&
                                   field(entry->address, entry->address_length) == hostname);
        const std::string_view entry_number = field(entry->number, entry->number_length);
        if (!host_matches || (!entry_number.empty() && entry_number != number)) continue;
        const std::string_view protocol = field(entry->name, entry->name_length);
        for (size_t rank = 0; rank < best_rank; ++rank) {
            if (protocols[rank] == protocol) {
                best = std::move(entry);
                best_rank = rank;
                break;
            }
        }
        if (best_rank == 0) break;
        errno = 0;
    }
    if (std::ferror(in.get())) return wire::err(read_failure(file, errno != 0 ? errno : EIO));
    if (!best) return std::optional<AuthEntry>();
    return std::optional<AuthEntry>(AuthEntry{std::string(field(best->name, best->name_length)),
                                              std::string(field(best->data, best->data_length))});
}

}  // namespace linux_backend::x11

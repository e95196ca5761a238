// The X authority file: the cookie a connection to a local display presents.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "wire/result.h"

namespace linux_backend::x11 {

struct AuthEntry {
    std::string name;  // the protocol, e.g. "MIT-MAGIC-COOKIE-1"
    std::string data;
};

// The authority file as the X libraries find it: "XAUTHORITY" when set, else
// ".Xauthority" in "HOME"; empty when neither is set.
std::string authority_file_name();

// Whether `err` (an errno value) says the process or the system is out of
// file descriptors.
bool is_out_of_descriptors(int err);

// An authority file that exists but cannot be read.
struct AuthFileError {
    int code;          // the errno value
    std::string text;  // "读取授权文件 {} 失败：{}"
    // Out of file descriptors: a connection made now would fail for the same
    // reason, or reach the server without its cookie.
    bool out_of_descriptors() const;
};

// A real authority file holds a few entries of a few dozen bytes each; a
// larger one is not read.
inline constexpr size_t kMaxAuthorityBytes = 1024 * 1024;

// One entry of an authority file, viewing the file's bytes.
struct AuthFileEntry {
    uint16_t family = 0;
    std::string_view address;
    std::string_view number;  // the display number as text; empty: any
    std::string_view name;
    std::string_view data;
};

// The entries of an authority file's bytes, up to the first one cut short.
std::vector<AuthFileEntry> parse_authority(std::string_view bytes);

// The entry for display `number` of host `hostname` (or of any host or
// display), the earliest of `protocols` winning, the first such entry among
// equals.
std::optional<AuthEntry> best_local_auth(std::span<const AuthFileEntry> entries, std::string_view hostname,
                                         std::string_view number, std::span<const std::string_view> protocols);

// The whole authority file; nothing when it does not exist. Refused at once,
// without blocking: a file that is not a regular file, one larger than
// `kMaxAuthorityBytes`, and one that cannot be read right now.
wire::Result<std::optional<std::string>, AuthFileError> read_authority_file(const std::string& file);

// The best entry of the authority file `file` for display `number` of this
// host, the earliest of `protocols` winning. Nothing when the file does not
// exist or has no such entry.
wire::Result<std::optional<AuthEntry>, AuthFileError> find_local_auth(
    const std::string& file, std::string_view number, std::span<const std::string_view> protocols);

}  // namespace linux_backend::x11

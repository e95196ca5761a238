// The X authority file: the cookie a connection to a local display presents.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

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

// The best entry of the authority file `file` for display `number` of this
// host, the earliest of `protocols` winning. Nothing when the file does not
// exist or has no such entry.
wire::Result<std::optional<AuthEntry>, AuthFileError> find_local_auth(
    const std::string& file, std::string_view number, std::span<const std::string_view> protocols);

}  // namespace linux_backend::x11

// Opening the X11 connection of a backend.
#include "linux/x11/connection.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <span>

#include "linux/x11/authority.h"
#include "linux/x11/setup_check.h"

namespace linux_backend::x11 {
namespace {

std::string connection_error_text(int code) {
    const char* display = std::getenv("DISPLAY");
    switch (code) {
        case XCB_CONN_ERROR: return "连接出错（套接字或协议错误）";
        case XCB_CONN_CLOSED_EXT_NOTSUPPORTED: return "扩展不受支持";
        case XCB_CONN_CLOSED_MEM_INSUFFICIENT: return "内存不足";
        case XCB_CONN_CLOSED_REQ_LEN_EXCEED: return "请求超长";
        case XCB_CONN_CLOSED_PARSE_ERR:
            if (display == nullptr || *display == '\0') return "DISPLAY 未设置";
            return std::string("无法解析显示名 ") + display;
        case XCB_CONN_CLOSED_INVALID_SCREEN: return "无效的屏幕号";
        case XCB_CONN_CLOSED_FDPASSING_FAILED: return "文件描述符传递失败";
        default: return "连接错误 " + std::to_string(code);
    }
}

// A socket that could not be made for want of descriptors.
std::string socket_failure_text(int err) { return std::string("打开套接字失败：") + std::strerror(err); }

// The failure of a connection attempt, with the cause when the socket could
// not be made for want of descriptors (libxcb reports only XCB_CONN_ERROR).
std::string attempt_error_text(int code, int saved_errno) {
    if (code == XCB_CONN_ERROR && is_out_of_descriptors(saved_errno)) return socket_failure_text(saved_errno);
    return connection_error_text(code);
}

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

constexpr std::string_view kCookieProtocol = "MIT-MAGIC-COOKIE-1";
constexpr std::string_view kXdmProtocol = "XDM-AUTHORIZATION-1";

// What a connection presents, in libxcb's form; empty when `entry` is none.
xcb_auth_info_t auth_info(std::optional<AuthEntry>& entry) {
    xcb_auth_info_t info{};
    if (entry) {
        info.namelen = static_cast<int>(entry->name.size());
        info.name = entry->name.data();
        info.datalen = static_cast<int>(entry->data.size());
        info.data = entry->data.data();
    }
    return info;
}

// The cookie a connection presents, and why the authority file could not
// be read when it could not.
struct Credentials {
    std::optional<AuthEntry> entry;
    std::optional<std::string> unreadable;

    // A failure text, with the unreadable file as its likely cause.
    std::string failure(std::string text) const {
        if (unreadable) text += "，" + *unreadable;
        return text;
    }
};

// Out of descriptors the authority file cannot be read; connecting without
// its cookie would only earn the server's refusal, so that is a failure.
wire::Result<Credentials> read_credentials(int display, std::span<const std::string_view> protocols) {
    auto found = find_local_auth(authority_file_name(), std::to_string(display), protocols);
    if (found) return Credentials{std::move(*found), std::nullopt};
    if (found.error().out_of_descriptors()) return wire::err(std::move(found).error().text);
    return Credentials{std::nullopt, std::move(found).error().text};
}

// Asks the server first, so that a refusal is told here, on one line,
// rather than by libxcb on standard error.
std::optional<std::string> refusal_or_failure(int display, bool abstract_only, const Credentials& credentials) {
    int fd = connect_local_socket(display, abstract_only);
    if (fd < 0) {
        if (is_out_of_descriptors(errno)) return socket_failure_text(errno);
        return std::nullopt;  // libxcb meets the same failure and reports it
    }
    const std::optional<AuthEntry>& entry = credentials.entry;
    auto refused = entry ? server_refusal(fd, entry->name, entry->data) : server_refusal(fd, {}, {});
    if (refused) return credentials.failure(std::move(*refused));
    return std::nullopt;
}

// Connects the abstract Unix socket of a local display and sets up the X11
// connection over it. On failure returns the error text.
wire::Result<xcb_connection_t*> connect_abstract(int display) {
    const std::string_view protocols[] = {kCookieProtocol};
    auto credentials = read_credentials(display, protocols);
    if (!credentials) return wire::err(std::move(credentials).error());
    if (auto refused = refusal_or_failure(display, true, *credentials)) return wire::err(std::move(*refused));
    int fd = connect_local_socket(display, true);
    if (fd < 0) return wire::err(std::string(std::strerror(errno)));
    xcb_auth_info_t info = auth_info(credentials->entry);
    // The connection owns the socket from here on, also on failure.
    xcb_connection_t* c = xcb_connect_to_fd(fd, credentials->entry ? &info : nullptr);
    int err = xcb_connection_has_error(c);
    if (err != 0) {
        xcb_disconnect(c);
        return wire::err(credentials->failure(connection_error_text(err)));
    }
    return c;
}

// The standard connection to the display named by "DISPLAY". The authority
// file is read here first: out of descriptors, it could not be read, and
// libxcb would connect without the cookie. For a local display the cookie
// found is handed to libxcb, so that the file is read once, and the server
// is asked first whether it accepts it; XDM authorization and remote
// displays are left to libxcb.
wire::Result<xcb_connection_t*> connect_standard(int& screen) {
    Credentials credentials;
    bool own_auth = false;
    char* host = nullptr;
    int display = 0;
    int parse_screen = 0;
    if (xcb_parse_display(nullptr, &host, &display, &parse_screen) != 0) {
        std::unique_ptr<char, FreeDeleter> host_owner(host);
        const std::string_view protocols[] = {kXdmProtocol, kCookieProtocol};
        auto read = read_credentials(display, protocols);
        if (!read) return wire::err(std::move(read).error());
        credentials = std::move(*read);
        const bool local = host == nullptr || host[0] == '\0';
        if (!local) credentials.entry.reset();
        own_auth = local && (!credentials.entry || credentials.entry->name != kXdmProtocol);
        if (own_auth) {
            if (auto refused = refusal_or_failure(display, false, credentials)) return wire::err(std::move(*refused));
        }
    }
    xcb_auth_info_t info = auth_info(credentials.entry);
    // Left to itself libxcb reads the authority file again, and blocks for
    // good on one that never ends: a file refused here is not handed to it.
    const bool given_auth = own_auth || credentials.unreadable.has_value();
    errno = 0;
    xcb_connection_t* c = given_auth ? xcb_connect_to_display_with_auth_info(nullptr, &info, &screen)
                                     : xcb_connect(nullptr, &screen);
    const int saved_errno = errno;
    const int err = xcb_connection_has_error(c);
    if (err == 0) return c;
    xcb_disconnect(c);
    return wire::err(credentials.failure(attempt_error_text(err, saved_errno)));
}

}  // namespace

std::string x_error_text(const xcb_generic_error_t* e) {
    if (e == nullptr) return "X 连接已断开";
    return "X 错误 " + std::to_string(e->error_code);
}

std::optional<std::string> connection_failure(const X11State& state) {
    xcb_connection_t* c = state.connection.get();
    if (xcb_connection_has_error(c) == 0) {
        // libxcb notices a closed socket only when it reads: when the socket
        // has something to read (events, or the end of a dead server), a
        // round trip lets it, while a quiet live server costs one poll.
        pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
        if (::poll(&p, 1, 0) > 0 && p.revents != 0) {
            std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        }
    }
    const int code = xcb_connection_has_error(c);
    if (code == 0) return std::nullopt;
    return "X 连接已断开：" + connection_error_text(code);
}

bool has_extension(xcb_connection_t* c, std::string_view name) {
    auto cookie = xcb_query_extension(c, static_cast<uint16_t>(name.size()), name.data());
    std::unique_ptr<xcb_query_extension_reply_t, FreeDeleter> reply(
        xcb_query_extension_reply(c, cookie, nullptr));
    return reply && reply->present;
}

wire::Result<X11State> open_x11() {
    X11State state;
    int screen = 0;
    xcb_connection_t* raw = nullptr;
    auto standard = connect_standard(screen);
    if (standard) {
        raw = *standard;
    } else {
        std::string first = std::move(standard).error();
        std::string fallback_error;
        char* host = nullptr;
        int display = 0;
        if (xcb_parse_display(nullptr, &host, &display, &screen) == 0) {
            fallback_error = connection_error_text(XCB_CONN_CLOSED_PARSE_ERR);
        } else {
            std::unique_ptr<char, FreeDeleter> host_owner(host);
            if (host != nullptr && host[0] != '\0') {
                fallback_error = "显示不在本机";
            } else {
                auto result = connect_abstract(display);
                if (result) {
                    raw = *result;
                } else {
                    fallback_error = std::move(result).error();
                }
            }
        }
        if (raw == nullptr) {
            return wire::err("连接 X 服务器失败：" + first + "；抽象套接字：" + fallback_error);
        }
    }
    state.connection.reset(raw);
    xcb_connection_t* c = raw;

    const xcb_setup_t* setup = xcb_get_setup(c);
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
    for (int i = 0; i < screen && it.rem > 0; ++i) xcb_screen_next(&it);
    if (screen < 0 || it.rem == 0) return wire::err("X 服务器没有第 " + std::to_string(screen) + " 块屏幕");
    state.screen_number = screen;
    state.root = it.data->root;
    state.screen_rect = {0, 0, it.data->width_in_pixels, it.data->height_in_pixels};

    // Send every InternAtom before reading any reply.
    std::array<xcb_intern_atom_cookie_t, kAtomNames.size()> cookies;
    for (size_t i = 0; i < kAtomNames.size(); ++i) {
        cookies[i] = xcb_intern_atom(c, 0, static_cast<uint16_t>(kAtomNames[i].size()),
                                     kAtomNames[i].data());
    }
    for (size_t i = 0; i < kAtomNames.size(); ++i) {
        xcb_generic_error_t* e = nullptr;
        std::unique_ptr<xcb_intern_atom_reply_t, FreeDeleter> reply(
            xcb_intern_atom_reply(c, cookies[i], &e));
        if (!reply) {
            std::string text = x_error_text(e);
            std::free(e);
            // Unread replies are discarded with the connection.
            return wire::err("取 atom " + std::string(kAtomNames[i]) + " 失败：" + text);
        }
        state.atoms.values[i] = reply->atom;
    }
    state.ping_serial = 1;
    return state;
}

}  // namespace linux_backend::x11

// XKB GetMap and SetMap for the symbols of a keycode range.
#include "linux/x11/sink/xkb_keys.h"

// The XKB header names a member `explicit`, a C++ keyword.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <cstring>
#include <string_view>

#include "linux/backend_texts.h"
#include "linux/x11/xcb_reply.h"

namespace linux_backend::x11 {
namespace {

constexpr size_t kKeyTypeSize = 8;   // mods, levels, map entry count, preserve flag
constexpr size_t kMapEntrySize = 8;
constexpr size_t kPreserveSize = 4;
constexpr size_t kKeySymMapSize = 8;  // types[4], group info, width, keysym count

// Reads the body front to back; every read is checked against its end.
class Reader {
public:
    explicit Reader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    bool skip(size_t n) {
        if (bytes_.size() - pos_ < n) return false;
        pos_ += n;
        return true;
    }
    const uint8_t* take(size_t n) {
        const uint8_t* at = bytes_.data() + pos_;
        return skip(n) ? at : nullptr;
    }

private:
    std::span<const uint8_t> bytes_;
    size_t pos_ = 0;
};

template <class T>
T load(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class T>
void store(std::vector<uint8_t>& out, T v) {
    const auto* p = reinterpret_cast<const uint8_t*>(&v);
    out.insert(out.end(), p, p + sizeof v);
}

}  // namespace

XkbKeySyms one_level_key(uint32_t keysym, uint8_t type0_levels) {
    XkbKeySyms key;
    key.group_info = 1;  // one group; other groups wrap onto it
    key.width = type0_levels;
    key.syms.assign(type0_levels, keysym);
    return key;
}

std::vector<uint8_t> key_syms_wire(std::span<const XkbKeySyms> keys) {
    std::vector<uint8_t> out;
    for (const XkbKeySyms& k : keys) {
        out.insert(out.end(), k.types.begin(), k.types.end());
        out.push_back(k.group_info);
        out.push_back(k.width);
        store(out, static_cast<uint16_t>(k.syms.size()));
        for (uint32_t sym : k.syms) store(out, sym);
    }
    return out;
}

std::optional<GetMapBody> parse_get_map_body(std::span<const uint8_t> body, unsigned n_types, unsigned n_keys) {
    Reader r(body);
    GetMapBody parsed;
    for (unsigned t = 0; t < n_types; ++t) {
        const uint8_t* type = r.take(kKeyTypeSize);
        if (type == nullptr) return std::nullopt;
        const uint8_t levels = type[4];
        const size_t entries = type[5];
        const bool preserve = type[6] != 0;
        if (!r.skip(entries * kMapEntrySize) || (preserve && !r.skip(entries * kPreserveSize))) return std::nullopt;
        parsed.type_levels.push_back(levels);
    }
    for (unsigned k = 0; k < n_keys; ++k) {
        const uint8_t* map = r.take(kKeySymMapSize);
        if (map == nullptr) return std::nullopt;
        XkbKeySyms key;
        std::memcpy(key.types.data(), map, 4);
        key.group_info = map[4];
        key.width = map[5];
        const size_t count = load<uint16_t>(map + 6);
        const uint8_t* syms = r.take(count * 4);
        if (syms == nullptr) return std::nullopt;
        for (size_t i = 0; i < count; ++i) key.syms.push_back(load<uint32_t>(syms + 4 * i));
        parsed.keys.push_back(std::move(key));
    }
    return parsed;
}

bool xkb_usable(const X11State& x) {
    if (x.xkb_usable) return *x.xkb_usable;
    xcb_connection_t* c = x.connection.get();
    // A request of an absent extension would shut the connection down.
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_xkb_id);
    bool usable = false;
    if (ext != nullptr && ext->present) {
        auto reply = take_reply(c, xcb_xkb_use_extension(c, 1, 0), xcb_xkb_use_extension_reply);
        usable = reply && reply->supported;
    }
    x.xkb_usable = usable;
    return usable;
}

std::optional<uint8_t> xkb_group(const X11State& x) {
    if (!xkb_usable(x)) return std::nullopt;
    xcb_connection_t* c = x.connection.get();
    // X.Org servers create the core devices first: pointer 2, keyboard 3,
    // their XTEST devices 4 and 5. The name confirms it; else the core
    // keyboard's state is the best there is.
    constexpr xcb_xkb_device_spec_t kXtestKeyboard = 5;
    constexpr std::string_view kXtestName = "XTEST keyboard";
    auto info = take_reply(c, xcb_xkb_get_device_info(c, kXtestKeyboard, 0, 0, 0, 0, 0, 0),
                           xcb_xkb_get_device_info_reply);
    bool xtest = false;
    if (info) {
        const auto* bytes = reinterpret_cast<const char*>(info.get());
        const std::string_view whole(bytes, 32 + 4 * size_t{info->length});
        xtest = whole.substr(sizeof(xcb_xkb_get_device_info_reply_t) - 2).find(kXtestName) != std::string_view::npos;
    }
    const xcb_xkb_device_spec_t device = xtest ? kXtestKeyboard : xcb_xkb_device_spec_t{XCB_XKB_ID_USE_CORE_KBD};
    auto state = take_reply(c, xcb_xkb_get_state(c, device), xcb_xkb_get_state_reply);
    if (!state) return std::nullopt;
    return state->group;
}

std::optional<XkbKeyRange> read_xkb_keys(const X11State& x, uint8_t first, uint8_t last) {
    xcb_connection_t* c = x.connection.get();
    const auto count = static_cast<uint8_t>(last - first + 1);
    auto reply = take_reply(
        c,
        xcb_xkb_get_map(c, XCB_XKB_ID_USE_CORE_KBD, 0, XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_KEY_SYMS, 0, 1,
                        first, count, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
        xcb_xkb_get_map_reply);
    if (!reply) return std::nullopt;
    const bool complete = (reply->present & XCB_XKB_MAP_PART_KEY_SYMS) != 0 &&
                          (reply->present & XCB_XKB_MAP_PART_KEY_TYPES) != 0 && reply->nTypes >= 1 &&
                          reply->firstType == 0 && reply->firstKeySym == first && reply->nKeySyms == count;
    if (!complete) return std::nullopt;
    // The body follows the fixed part; the reply is 32 + 4 × length bytes long.
    const size_t total = 32 + 4 * size_t{reply->length};
    const size_t head = sizeof(xcb_xkb_get_map_reply_t);
    if (total < head) return std::nullopt;
    const auto* body = reinterpret_cast<const uint8_t*>(reply.get()) + head;
    auto parsed = parse_get_map_body({body, total - head}, reply->nTypes, reply->nKeySyms);
    if (!parsed || parsed->type_levels.empty()) return std::nullopt;
    XkbKeyRange range;
    range.min_keycode = reply->minKeyCode;
    range.max_keycode = reply->maxKeyCode;
    range.first = first;
    range.keys = std::move(parsed->keys);
    range.type0_levels = parsed->type_levels.front();
    return range;
}

std::optional<std::string> write_xkb_keys(const X11State& x, const XkbKeyRange& range, uint8_t first,
                                          uint8_t last) {
    xcb_connection_t* c = x.connection.get();
    const auto begin = range.keys.begin() + (first - range.first);
    const std::span<const XkbKeySyms> keys(begin, begin + (last - first + 1));
    uint16_t total = 0;
    for (const XkbKeySyms& k : keys) total = static_cast<uint16_t>(total + k.syms.size());
    const std::vector<uint8_t> values = key_syms_wire(keys);
    // No flags: the keys keep their actions, nothing is recomputed.
    const xcb_void_cookie_t cookie = xcb_xkb_set_map_checked(
        c, XCB_XKB_ID_USE_CORE_KBD, XCB_XKB_MAP_PART_KEY_SYMS, 0, range.min_keycode, range.max_keycode, 0, 0, first,
        static_cast<uint8_t>(keys.size()), total, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, values.data());
    XcbError error(xcb_request_check(c, cookie));
    if (error) return x_error_text(error.get());
    if (xcb_connection_has_error(c) != 0) return std::string(texts::kConnectionLost);
    return std::nullopt;
}

}  // namespace linux_backend::x11

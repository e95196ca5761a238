// XTEST delivery.
#include "linux/x11/sink/xtest_sink.h"

#include <xcb/xtest.h>

#include "linux/backend_texts.h"
#include "linux/x11/xcb_reply.h"

namespace linux_backend::x11 {
namespace {

// Sends the pattern `repeat` times; the number of records sent. Stops at a
// server without XTEST or a connection that can no longer take requests.
uint64_t send_records(const X11State& x, std::span<const XTestRecord> pattern, uint64_t repeat) {
    xcb_connection_t* c = x.connection.get();
    uint64_t sent = 0;
    for (uint64_t r = 0; r < repeat; ++r) {
        for (const XTestRecord& rec : pattern) {
            // libxcb asks the server once and keeps the answer; a request of
            // an absent extension would shut the connection down.
            const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_test_id);
            if (ext == nullptr || !ext->present) return sent;
            xcb_test_fake_input(c, rec.type, rec.detail, XCB_CURRENT_TIME, x.root, rec.x, rec.y, 0);
            if (xcb_connection_has_error(c) != 0) return sent;
            ++sent;
        }
    }
    return sent;
}

}  // namespace

uint32_t X11InputSink::send(const std::vector<backend::InputStep>& steps) {
    return send_input_steps_x11(*this, steps);
}

wire::Result<KeymapSnapshot> read_keymap(const X11State& x) {
    xcb_connection_t* c = x.connection.get();
    const xcb_setup_t* setup = xcb_get_setup(c);
    KeymapSnapshot snapshot;
    snapshot.min_keycode = setup->min_keycode;
    const uint8_t count = static_cast<uint8_t>(setup->max_keycode - setup->min_keycode + 1);
    xcb_generic_error_t* raw_error = nullptr;
    XcbReply<xcb_get_keyboard_mapping_reply_t> reply(
        xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, setup->min_keycode, count), &raw_error));
    XcbError error(raw_error);
    if (!reply) return wire::err(std::string(texts::kReadKeymapFailed) + x_error_text(error.get()));
    snapshot.keysyms_per_keycode = reply->keysyms_per_keycode == 0 ? 1 : reply->keysyms_per_keycode;
    const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(reply.get());
    snapshot.keysyms.assign(keysyms, keysyms + xcb_get_keyboard_mapping_keysyms_length(reply.get()));
    return snapshot;
}

uint32_t send_fake_input(const X11State& x, std::span<const XTestRecord> records) {
    return static_cast<uint32_t>(send_records(x, records, 1));
}

bool sync_x11(const X11State& x) {
    xcb_connection_t* c = x.connection.get();
    if (xcb_flush(c) <= 0) return false;
    return take_reply(c, xcb_get_input_focus(c), xcb_get_input_focus_reply) != nullptr;
}

uint32_t send_input_steps_x11(X11InputSink& sink, const std::vector<backend::InputStep>& steps) {
    if (steps.empty()) return 0;
    // Every step is converted first: a key this keyboard cannot type sends nothing at all.
    std::vector<StepRecords> planned;
    planned.reserve(steps.size());
    for (const backend::InputStep& step : steps) {
        auto records = step_records(sink.keymap(), step);
        if (!records) return 0;
        planned.push_back(std::move(*records));
    }
    uint32_t delivered = 0;
    for (const StepRecords& records : planned) {
        if (send_records(sink.x11(), records.pattern, records.repeat) < records.size()) break;
        ++delivered;
    }
    return sync_x11(sink.x11()) ? delivered : 0;
}

}  // namespace linux_backend::x11

// The X11 input sink: XTEST FakeInput requests, one per record, confirmed by
// a round trip.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "backend/input_step.h"
#include "linux/x11/connection.h"
#include "linux/x11/sink/xtest_records.h"
#include "wire/result.h"

namespace linux_backend::x11 {

class X11InputSink : public backend::InputSink {
public:
    X11InputSink(const X11State& x, KeymapSnapshot keymap) : x_(x), keymap_(std::move(keymap)) {}
    uint32_t send(const std::vector<backend::InputStep>& steps) override;

    const X11State& x11() const { return x_; }
    const KeymapSnapshot& keymap() const { return keymap_; }

private:
    const X11State& x_;
    KeymapSnapshot keymap_;
};

// The keyboard mapping over the whole keycode range, or the failure text
// ("读取键盘映射失败 {}").
wire::Result<KeymapSnapshot> read_keymap(const X11State& x);

// Delivers the steps in order; the number delivered, 0 when the final
// round trip fails or a key cannot be typed on this keyboard.
uint32_t send_input_steps_x11(X11InputSink& sink, const std::vector<backend::InputStep>& steps);

// Sends one FakeInput request per record; the number sent.
uint32_t send_fake_input(const X11State& x, std::span<const XTestRecord> records);

// Whether the server has processed everything sent before.
bool sync_x11(const X11State& x);

}  // namespace linux_backend::x11

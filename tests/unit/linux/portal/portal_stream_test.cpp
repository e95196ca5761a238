// Stream matching by size, the logical size of a frame, stream resolution
// against the test portal with a private PipeWire (consent, measuring,
// refusals, ambiguity), and the portal capture's region arithmetic.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include "linux/portal/consent.h"
#include "linux/portal/portal_capture.h"
#include "linux/portal/stream_match.h"
#include "support/pipewire_daemon.h"
#include "support/png_reader.h"
#include "support/portal_service.h"

namespace linux_backend::portal {
namespace {

using namespace std::chrono_literals;
using Size = std::pair<int32_t, int32_t>;

SessionData session_of(std::vector<SessionStream> streams) {
    SessionData data;
    data.session = PortalSession{"/s", std::move(streams), 3, false};
    return data;
}

SessionStream measured(uint32_t node, int32_t w, int32_t h) { return {node, std::nullopt, Measured{w, h, 0, std::nullopt}}; }

TEST(MatchStreams, AStreamIsAssignedOnlyWhenItsSizeIsUnique) {
    struct Case {
        const char* name;
        std::vector<SessionStream> streams;
        std::vector<StreamCandidate> candidates;
        // Per stream: the frame key it is assigned to, or its ambiguity.
        std::vector<std::variant<std::string, uint64_t>> want;
    } cases[] = {
        {"one stream, two frames within a pixel", {measured(1, 1280, 800)}, {{"a", 1280, 800}, {"b", 1281, 801}}, {uint64_t{2}}},
        {"two streams, one frame", {measured(1, 800, 600), measured(2, 800, 600)}, {{"a", 800, 600}}, {uint64_t{2}, uint64_t{2}}},
        {"within a pixel", {measured(1, 1000, 700)}, {{"a", 1001, 699}}, {std::string("a")}},
        {"two pixels off", {measured(1, 1000, 700)}, {{"a", 1002, 700}}, {uint64_t{0}}},
        {"a taken frame is not matched again",
         {{1, std::nullopt, Assigned{"a", std::nullopt}}, measured(2, 500, 500)}, {{"a", 500, 500}, {"b", 500, 500}}, {std::string("a"), std::string("b")}},
        {"each stream its own frame", {measured(1, 300, 200), measured(2, 600, 400)}, {{"x", 600, 400}, {"y", 300, 200}}, {std::string("y"), std::string("x")}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionData data = session_of(c.streams);
        match_streams(data, c.candidates);
        for (size_t i = 0; i < c.want.size(); ++i) {
            const auto& match = data.session->streams[i].match;
            if (auto* key = std::get_if<std::string>(&c.want[i])) {
                ASSERT_TRUE(std::holds_alternative<Assigned>(match)) << "stream " << i;
                EXPECT_EQ(std::get<Assigned>(match).frame_key, *key);
            } else {
                ASSERT_TRUE(std::holds_alternative<Measured>(match)) << "stream " << i;
                EXPECT_EQ(std::get<Measured>(match).ambiguity, std::get<uint64_t>(c.want[i])) << "stream " << i;
            }
        }
    }
}

// A GTK 4 window: a 482x611 buffer whose body, without the shadow, is
// 360x489 at (61, 55); the accessible extents are the body.
SessionStream shadowed(uint32_t node) {
    return {node, std::nullopt, Measured{482, 611, 0, WindowBody{61, 55, 360, 489}}};
}

TEST(MatchStreams, AFrameMatchesTheWholeBufferOrTheWindowsBody) {
    struct Case {
        const char* name;
        std::vector<SessionStream> streams;
        std::vector<StreamCandidate> candidates;
        std::optional<std::string> key;  // stream 0 assigned to, else ambiguous
        std::optional<WindowBody> body;  // what the assignment keeps
        uint64_t ambiguity;
    } cases[] = {
        {"extents without the shadow take the body", {shadowed(1)}, {{"calc", 360, 489}}, "calc",
         WindowBody{61, 55, 360, 489}, 0},
        {"extents with the shadow take the buffer", {shadowed(1)}, {{"pad", 482, 611}}, "pad", std::nullopt, 0},
        {"a frame of each size is ambiguous", {shadowed(1)}, {{"calc", 360, 489}, {"pad", 482, 611}}, std::nullopt,
         std::nullopt, 2},
        {"another stream of the body's size is ambiguous", {shadowed(1), measured(2, 360, 489)}, {{"calc", 360, 489}},
         std::nullopt, std::nullopt, 2},
        {"a frame of neither size stays unmatched", {shadowed(1)}, {{"x", 420, 550}}, std::nullopt, std::nullopt, 0},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionData data = session_of(c.streams);
        match_streams(data, c.candidates);
        const auto& match = data.session->streams[0].match;
        if (c.key) {
            ASSERT_TRUE(std::holds_alternative<Assigned>(match));
            EXPECT_EQ(std::get<Assigned>(match).frame_key, *c.key);
            EXPECT_EQ(std::get<Assigned>(match).body, c.body);
            auto found = find_assigned_stream(data, *c.key);
            ASSERT_TRUE(found);
            EXPECT_EQ(found->body, c.body);
        } else {
            ASSERT_TRUE(std::holds_alternative<Measured>(match));
            EXPECT_EQ(std::get<Measured>(match).ambiguity, c.ambiguity);
        }
    }
}

// A window as wide as the monitor: its buffer (shadow included) runs past
// the stream's right edge, so the frame shows its left shadow and the body
// up to that edge. GTK 4 gives the body's extents; GTK 3 the buffer's.
SessionStream cut_off(uint32_t node, bool right, bool bottom, std::optional<WindowBody> body) {
    Measured m{1280, 306, 0, body};
    m.cut_right = right;
    m.cut_bottom = bottom;
    return {node, std::nullopt, m};
}

TEST(MatchStreams, AWindowCutOffAtTheStreamsEdgeIsAtLeastThatLargeThere) {
    const WindowBody body{14, 12, 1266, 277};
    struct Case {
        const char* name;
        SessionStream stream;
        StreamCandidate frame;
        bool assigned;
        std::optional<WindowBody> kept;
    } cases[] = {
        {"a body cut at the right takes a wider frame", cut_off(1, true, false, body), {"wide", 1280, 277}, true, body},
        {"a buffer cut at the right, its shadow on the left, takes a wider frame",
         cut_off(1, true, false, WindowBody{30, 0, 1250, 306}), {"pad", 1340, 306}, true, std::nullopt},
        // Any window that ends at the monitor's edge looks so: a larger frame
        // would take a stream that shows another window.
        {"a picture that only reaches the edge takes no larger frame", cut_off(1, true, false, std::nullopt),
         {"pad", 1340, 306}, false, std::nullopt},
        {"a body flush with the stream's left edge is no cut", cut_off(1, true, false, WindowBody{0, 12, 1280, 277}),
         {"wide", 1300, 277}, false, std::nullopt},
        {"a body that ends before the edge is no cut", cut_off(1, true, false, WindowBody{14, 12, 1200, 277}),
         {"wide", 1280, 277}, false, std::nullopt},
        {"the size itself still fits", cut_off(1, true, false, std::nullopt), {"exact", 1280, 306}, true,
         std::nullopt},
        {"uncut, the body's width must match", cut_off(1, false, false, body), {"wide", 1280, 277}, false,
         std::nullopt},
        {"cut at the right, the height must still match", cut_off(1, true, false, body), {"wide", 1280, 300},
         false, std::nullopt},
        {"a narrower frame is not it", cut_off(1, true, false, body), {"narrow", 1200, 277}, false, std::nullopt},
        {"cut at the bottom, its shadow on top, takes a taller frame",
         cut_off(1, false, true, WindowBody{0, 20, 1280, 286}), {"tall", 1280, 900}, true, std::nullopt},
        {"a picture that only reaches the bottom takes no taller frame", cut_off(1, false, true, std::nullopt),
         {"tall", 1280, 900}, false, std::nullopt},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionData data = session_of({c.stream});
        match_streams(data, {c.frame});
        const auto& match = data.session->streams[0].match;
        if (c.assigned) {
            ASSERT_TRUE(std::holds_alternative<Assigned>(match));
            EXPECT_EQ(std::get<Assigned>(match).body, c.kept);
        } else {
            ASSERT_TRUE(std::holds_alternative<Measured>(match));
            EXPECT_TRUE(std::get<Measured>(match).unmatched);
        }
    }
}

TEST(MatchStreams, AnAssignedStreamIsFoundWithTheSessionsDevices) {
    SessionData data = session_of({measured(7, 10, 10), {9, Size{5, 6}, Assigned{":1.2/app/frame", std::nullopt}}});
    data.session->devices = 2;
    auto found = find_assigned_stream(data, ":1.2/app/frame");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->node, 9u);
    EXPECT_EQ(found->session, "/s");
    EXPECT_EQ(found->size, (Size{5, 6}));
    EXPECT_FALSE(found->keyboard);
    EXPECT_TRUE(found->pointer);
    EXPECT_FALSE(find_assigned_stream(data, ":1.2/app"));
    EXPECT_FALSE(find_assigned_stream(SessionData{}, ":1.2/app/frame"));
}

TEST(ScaleToPortalSize, PixelsBecomeLogicalUnits) {
    struct Case {
        uint32_t pw, ph, fw, fh;
        std::optional<Size> size;
        Size want;
    } cases[] = {
        {2560, 1440, 2560, 1440, Size{1280, 720}, {1280, 720}},
        {400, 300, 1920, 1080, Size{960, 540}, {200, 150}},
        {3, 3, 2, 2, Size{1, 1}, {2, 2}},  // 1.5 rounds away from zero
        {640, 480, 640, 480, std::nullopt, {640, 480}},
        {640, 480, 0, 480, Size{320, 240}, {640, 240}},
        {640, 480, 640, 480, Size{0, -5}, {640, 480}},
        {4000000000u, 1, 1, 1, std::nullopt, {2147483647, 1}},
        {4000000000u, 1, 1, 1, Size{2147483647, 1}, {2147483647, 1}},  // saturates
    };
    for (const Case& c : cases) {
        EXPECT_EQ(scale_to_portal_size(c.pw, c.ph, c.fw, c.fh, c.size), c.want) << c.pw << "x" << c.ph;
    }
}

// ---- The capture's region arithmetic ----

// A frame whose pixel (x, y) is red x % 256, green y % 256, blue x / 256.
CapturedFrame test_frame(uint32_t w, uint32_t h) {
    CapturedFrame f{{}, w, h, w, h};
    f.pixels.resize(size_t{w} * h * 3);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = &f.pixels[(size_t{y} * w + x) * 3];
            p[0] = uint8_t(x);
            p[1] = uint8_t(y);
            p[2] = uint8_t(x / 256);
        }
    }
    return f;
}

std::vector<uint8_t> from_base64(const std::string& text) {
    static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<uint8_t> out;
    uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        if (c == '=') break;
        bits = (bits << 6) | static_cast<uint32_t>(kAlphabet.find(c));
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<uint8_t>(bits >> count));
        }
    }
    return out;
}

wire::CaptureImageParams params(std::optional<wire::ScreenRect> region, uint32_t max_edge = 0) {
    return wire::CaptureImageParams{-5, region, std::nullopt, max_edge, 50'000'000, 1000};
}

TEST(PortalImage, RegionsAreCutInLogicalUnitsFromDenserPixels) {
    const CapturedFrame frame = test_frame(2560, 1440);
    auto image = image_from_portal_frame(frame, Size{1280, 720}, "tok", params(wire::ScreenRect{100, 100, 200, 100}));
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->geometry.dpi, 192u);
    EXPECT_EQ(image->geometry.screen, (wire::ScreenRect{100, 100, 200, 100}));
    EXPECT_EQ(image->geometry.image_width, 400u);
    EXPECT_EQ(image->geometry.image_height, 200u);
    EXPECT_EQ(image->source, "portal_screen_cast");
    EXPECT_EQ(image->mime, "image/png");
    EXPECT_EQ(image->geometry.generation, "tok");
    EXPECT_TRUE(image->geometry.popups.empty());
    auto png = png_test::decode_png(from_base64(image->bytes));
    ASSERT_EQ(png.error, "");
    ASSERT_EQ(png.width, 400u);
    // The first pixel comes from (200, 200), the last from (599, 399).
    EXPECT_EQ(png.pixels[0], 200);
    EXPECT_EQ(png.pixels[1], 200);
    const size_t last = png.pixels.size() - 3;
    EXPECT_EQ(png.pixels[last], uint8_t(599));
    EXPECT_EQ(png.pixels[last + 1], uint8_t(399));
    EXPECT_EQ(png.pixels[last + 2], 2);
}

TEST(PortalImage, EdgesOverlapsAndLimits) {
    const CapturedFrame frame = test_frame(200, 100);
    struct Case {
        const char* name;
        std::optional<Size> size;
        std::optional<wire::ScreenRect> region;
        uint32_t max_edge;
        std::string failure;
        wire::ScreenRect screen;
        uint32_t width, height, dpi;
    } cases[] = {
        {"no portal size: pixels are the units", std::nullopt, std::nullopt, 0, "", {0, 0, 200, 100}, 200, 100, 96},
        {"outside", std::nullopt, wire::ScreenRect{300, 0, 10, 10}, 0,
         "region_outside_window: 采集区域与窗口范围 0,0 200×100 没有交集", {}, 0, 0, 0},
        {"partly outside is cut to the overlap", std::nullopt, wire::ScreenRect{-10, 90, 30, 30}, 0, "", {0, 90, 20, 10}, 20, 10, 96},
        {"one unit of a 2x stream is two pixels", Size{100, 50}, wire::ScreenRect{10, 10, 1, 1}, 0, "", {10, 10, 1, 1}, 2, 2, 192},
        {"less than a pixel still gives one", Size{400, 200}, wire::ScreenRect{399, 199, 1, 1}, 0, "", {399, 199, 1, 1}, 1, 1, 48},
        {"fitted to the longest edge", std::nullopt, std::nullopt, 50, "", {0, 0, 200, 100}, 50, 25, 96},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto image = image_from_portal_frame(frame, c.size, "t", params(c.region, c.max_edge));
        if (!c.failure.empty()) {
            ASSERT_FALSE(image);
            EXPECT_EQ(image.error(), c.failure);
            continue;
        }
        ASSERT_TRUE(image) << image.error();
        EXPECT_EQ(image->geometry.screen, c.screen);
        EXPECT_EQ(image->geometry.image_width, c.width);
        EXPECT_EQ(image->geometry.image_height, c.height);
        EXPECT_EQ(image->geometry.dpi, c.dpi);
    }
    auto small = params(std::nullopt);
    small.max_bytes = 10;
    auto refused = image_from_portal_frame(frame, std::nullopt, "t", small);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().rfind("image_too_large: 编码后 ", 0), 0u) << refused.error();
}

TEST(PortalImage, TheTokenNamesTheNodeAndAStaleOneIsRefusedBeforeAnyPortalCall) {
    EXPECT_EQ(portal_geometry_token(800, 600, 42), "0,0,800,600@96#42");
    PortalStream stream;  // no portal state: a portal call would not get far
    stream.node = 42;
    auto p = params(std::nullopt);
    p.expect_generation = "0,0,800,600@96#41";
    auto refused = capture_portal_window(stream, "0,0,800,600@96#42", p);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "geometry_changed: 窗口几何已改变（0,0,800,600@96#41 → 0,0,800,600@96#42），请重新采图");
}

// ---- Resolution against the test portal and a private PipeWire ----

class StreamResolutionTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::access("/usr/bin/pipewire", X_OK) != 0 || ::access("/usr/bin/wireplumber", X_OK) != 0) {
            GTEST_SKIP() << "pipewire and wireplumber are not installed (scripts/install-deps installs them)";
        }
        char tmpl[] = "/tmp/stream-test-XXXXXX";
        home_ = ::mkdtemp(tmpl);
        ::setenv("VORLIX_HOME", home_.c_str(), 1);
        daemon_ = std::make_unique<test_support::PipeWireDaemon>();
        bus_ = test_support::start_private_bus();
    }
    void TearDown() override {
        ::unsetenv("VORLIX_HOME");
        std::error_code ignored;
        if (!home_.empty()) std::filesystem::remove_all(home_, ignored);
    }

    std::shared_ptr<PortalState> open(const std::string& streams) {
        portal_ = test_support::start_portal_service(bus_.address, {"--pipewire-socket", daemon_->socket_path(),
                                                                     "--streams", streams});
        auto s = connect_portal(test_support::bus_opener(bus_.address), 5000);
        if (!s) throw std::runtime_error("portal set-up failed: " + s.error());
        return *s;
    }

    PortalResult<PortalStream> acquire(const std::shared_ptr<PortalState>& state, const StreamTarget& target,
                                       const std::vector<StreamCandidate>& candidates) {
        return acquire_stream_from(state, target, candidates, 5000, 15000ms);
    }

    std::string home_;
    std::unique_ptr<test_support::PipeWireDaemon> daemon_;
    test_support::PrivateBus bus_;
    test_support::PortalService portal_;
};

TEST_F(StreamResolutionTest, AFirstCallAsksForConsentMeasuresAndMatches) {
    const uint32_t a = daemon_->start_source({"--width", "320", "--height", "200"});
    const uint32_t b = daemon_->start_source({"--width", "160", "--height", "90"});
    auto state = open(std::to_string(a) + ":320x200," + std::to_string(b));
    const std::vector<StreamCandidate> frames{{"app/one", 320, 200}, {"app/two", 161, 91}, {"app/three", 50, 50}};

    auto one = acquire(state, {"app/one", "One", 320, 200}, frames);
    ASSERT_TRUE(one) << one.error();
    EXPECT_EQ(one->node, a);
    EXPECT_TRUE(one->keyboard && one->pointer);
    EXPECT_EQ(one->state, state);
    // The stream without a portal size was measured in pixels, and matched too.
    auto two = acquire(state, {"app/two", "Two", 161, 91}, frames);
    ASSERT_TRUE(two) << two.error();
    EXPECT_EQ(two->node, b);
    EXPECT_EQ(portal_.calls_of("OpenPipeWireRemote").size(), 2u);  // once per stream
    EXPECT_EQ(portal_.calls_of("CreateSession").size(), 1u);

    // A frame that no shared window matches: a new attempt (granting the
    // same windows) and then the refusal that names it.
    auto three = acquire(state, {"app/three", "Three", 50, 50}, frames);
    ASSERT_FALSE(three);
    EXPECT_EQ(three.error(), "portal_window_not_shared: 用户共享的窗口中没有「Three」；下一次调用会重新请求");
    EXPECT_EQ(portal_.calls_of("CreateSession").size(), 2u);
    EXPECT_FALSE(portal_.calls_of("SelectDevices").at(1)["args"][1].contains("restore_token"));
}

TEST_F(StreamResolutionTest, SameSizedStreamsAreAmbiguous) {
    const uint32_t a = daemon_->start_source({"--width", "64", "--height", "48"});
    const uint32_t b = daemon_->start_source({"--width", "64", "--height", "48"});
    auto state = open(std::to_string(a) + "," + std::to_string(b));
    auto r = acquire(state, {"f", "Editor", 64, 48}, {{"f", 64, 48}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "portal_ambiguous: 共享的窗口与 2 个窗口尺寸相同，无法判定是否为「Editor」；"
              "可请用户在顶栏停止共享，再次授权时只共享这一个窗口，或先把同尺寸的窗口之一调成别的尺寸再重新共享");
}

TEST_F(StreamResolutionTest, AGrantThatFitsNoFrameIsNotAskedForAgain) {
    const uint32_t a = daemon_->start_source({"--width", "300", "--height", "200"});
    auto state = open(std::to_string(a) + ":300x200");
    const StreamTarget t{"f", "Editor", 280, 180};
    const std::string unmatched =
        "portal_window_unmatched: 用户共享的窗口中有 1 个画面尺寸为 300×200，与任何窗口都不相符，"
        "无法判定其中是否有「Editor」（280×180）；为免反复弹出授权框，不再请求授权：请用户在顶栏停止共享后重试此步骤";
    for (int call = 0; call < 2; ++call) {
        auto r = acquire(state, t, {{"f", 280, 180}});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), unmatched);
    }
    EXPECT_EQ(portal_.calls_of("CreateSession").size(), 1u);
    // A frame of the shared size listed later takes the stream.
    auto later = acquire(state, {"g", "Viewer", 300, 200}, {{"f", 280, 180}, {"g", 300, 200}});
    ASSERT_TRUE(later) << later.error();
    EXPECT_EQ(later->node, a);
    EXPECT_EQ(portal_.calls_of("OpenPipeWireRemote").size(), 1u);
}

TEST_F(StreamResolutionTest, APendingOrRefusedDialogIsReported) {
    auto state = open("1:10x10");
    portal_.set_fault("Start", "silent");
    const StreamTarget t{"f", "Mail", 10, 10};
    const auto started = std::chrono::steady_clock::now();
    auto first = acquire(state, t, {{"f", 10, 10}});
    EXPECT_GE(std::chrono::steady_clock::now() - started, 1400ms);
    const std::string pending =
        "consent_pending: 已在系统授权框中请求共享窗口并允许远程控制，等待用户选择「Mail」并点击「共享」；用户同意之后重试此步骤";
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error(), pending);
    auto second = acquire(state, t, {{"f", 10, 10}});
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), pending);
    EXPECT_EQ(portal_.calls_of("CreateSession").size(), 1u);

    // The user cancels: the next call opens a new dialog and carries the
    // earlier answer.
    auto cancel_dialog = [&](size_t n) {
        auto start = portal_.calls_of("Start").at(n);
        portal_.emit_response(state->connection->request_prefix + "/" +
                                  start["args"][2]["handle_token"].get<std::string>(),
                              1);
        SessionGuard data = lock_portal_state(*state);
        ASSERT_TRUE(state->wake_up.wait_for(data.lock(), 30s, [&] { return !data->pending; }));
    };
    cancel_dialog(0);
    auto third = acquire(state, t, {{"f", 10, 10}});
    ASSERT_FALSE(third);
    EXPECT_EQ(third.error(), pending + "；上一次请求：consent_denied: 用户在系统授权框中取消了共享");

    // A cancel within the call's wait is that call's answer.
    cancel_dialog(1);
    portal_.clear_faults();
    portal_.set_fault("Start", "code", 1);
    auto fourth = acquire(state, t, {{"f", 10, 10}});
    ASSERT_FALSE(fourth);
    EXPECT_EQ(fourth.error(), "consent_denied: 用户在系统授权框中取消了共享；下一次调用会重新请求");
}

TEST_F(StreamResolutionTest, AGrantWithoutTheDevicesAnActNeedsIsAskedForAgain) {
    const uint32_t a = daemon_->start_source({"--width", "64", "--height", "48"});
    auto state = open(std::to_string(a) + ":64x48");
    portal_.set_granted_devices(1);  // the user left pointer control off
    const StreamTarget t{"f", "Editor", 64, 48};
    const std::vector<StreamCandidate> frames{{"f", 64, 48}};
    auto acquire_for = [&](uint32_t devices) { return acquire_stream_from(state, t, frames, 5000, 15000ms, devices); };

    // Capturing and typing need no more than that grant.
    ASSERT_TRUE(acquire_for(0));
    ASSERT_TRUE(acquire_for(kKeyboardDevice));
    EXPECT_EQ(portal_.calls_of("CreateSession").size(), 1u);

    // A click asks again; this call's own attempt granted the same again.
    auto click = acquire_for(kPointerDevice);
    ASSERT_FALSE(click);
    EXPECT_EQ(click.error(), "input_not_allowed: 用户未在系统授权框中允许指针控制；下一次调用会重新请求");
    EXPECT_EQ(portal_.calls_of("CreateSession").size(), 2u);

    // The user allows remote interaction this time: the same process works.
    portal_.set_granted_devices(3);
    auto again = acquire_for(kPointerDevice | kKeyboardDevice);
    ASSERT_TRUE(again) << again.error();
    EXPECT_TRUE(again->pointer && again->keyboard);
    EXPECT_EQ(portal_.calls_of("CreateSession").size(), 3u);
}

TEST(ResolvePortalStream, BoundsAndTheHandshakeAreCheckedFirst) {
    LinuxBackend backend{wire::err(std::string("x11_unavailable: none")), std::nullopt, {}, {}, true};
    std::vector<FrameRecord> frames{{ObjectRef{":1.5", "/f"}, "F", std::nullopt, 1},
                                    {ObjectRef{":1.5", "/g"}, "G", wire::ScreenRect{0, 0, 10, 10}, 1}};
    auto r = resolve_portal_stream(backend, frames, 0, 2000ms);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "no_bounds: 无法读取该窗口的尺寸");
    r = resolve_portal_stream(backend, frames, 1, 2000ms);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "no_handshake: portal 连接在握手之后建立");
}

// The GTK 3 case: the extents are the whole buffer, but its transparent
// margin is never shown; the GTK 4 case: the extents are the body and the
// host's coordinates start there.
TEST(PortalImage, OnlyTheWindowsBodyIsShownInTheHostsCoordinates) {
    CapturedFrame frame = test_frame(200, 100);
    frame.body = CropRect{20, 10, 150, 80};
    struct Case {
        const char* name;
        bool frame_is_body;
        std::optional<wire::ScreenRect> region;
        std::string failure;
        wire::ScreenRect screen;
        uint8_t first_red, first_green;  // the source pixel of the image's first
    } cases[] = {
        {"buffer frame: the margin is cut", false, std::nullopt, "", {20, 10, 150, 80}, 20, 10},
        {"buffer frame: a region across the margin", false, wire::ScreenRect{0, 0, 30, 30}, "", {20, 10, 10, 20}, 20, 10},
        {"buffer frame: a region in the margin only", false, wire::ScreenRect{0, 0, 10, 10},
         "region_outside_window: 采集区域与窗口范围 0,0 200×100 没有交集", {}, 0, 0},
        {"body frame: the whole body", true, std::nullopt, "", {0, 0, 150, 80}, 20, 10},
        {"body frame: regions start at the body", true, wire::ScreenRect{5, 6, 10, 10}, "", {5, 6, 10, 10}, 25, 16},
        {"body frame: past the body is cut", true, wire::ScreenRect{140, 70, 50, 50}, "", {140, 70, 10, 10}, 160, 80},
        {"body frame: outside", true, wire::ScreenRect{150, 0, 10, 10},
         "region_outside_window: 采集区域与窗口范围 0,0 150×80 没有交集", {}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto image = image_from_portal_frame(frame, std::nullopt, "t", params(c.region), c.frame_is_body);
        if (!c.failure.empty()) {
            ASSERT_FALSE(image);
            EXPECT_EQ(image.error(), c.failure);
            continue;
        }
        ASSERT_TRUE(image) << image.error();
        EXPECT_EQ(image->geometry.screen, c.screen);
        auto png = png_test::decode_png(from_base64(image->bytes));
        ASSERT_EQ(png.error, "");
        EXPECT_EQ(png.width, uint32_t(c.screen.width));
        EXPECT_EQ(png.pixels[0], c.first_red);
        EXPECT_EQ(png.pixels[1], c.first_green);
    }
}

}  // namespace
}  // namespace linux_backend::portal

// Measuring shared streams, matching them to frames by size, and resolving a
// frame to its stream with a consent attempt when it has none.
#include "linux/portal/stream_match.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "backend/deadline.h"
#include "backend/fill_text.h"
#include "linux/portal/consent.h"
#include "linux/portal/frame_grab.h"
#include "linux/portal/pipewire_remote.h"
#include "linux/portal/portal_texts.h"
#include "linux/backend_texts.h"

namespace linux_backend::portal {

using backend::fill_text;

namespace {

// One dimension: the measured length, or more when the window was cut off
// at the stream's edge there.
bool edge_fits(int64_t measured, int64_t frame, bool cut) {
    return std::llabs(measured - frame) <= kSizeTolerance || (cut && frame > measured);
}

// Whether the window shown was cut off at the stream's right (bottom) edge.
// A picture that merely reaches the edge may be any window that ends there
// (a maximised one, one as large as the monitor, one no accessibility
// listing knows), and a larger frame would fit it by chance. The pixels
// confirm a cut only when the window's own transparent margin shows before
// its body on that axis and the body runs into the edge: the margin that
// belongs after it is missing, so the window goes on past the edge.
bool cut_right(const Measured& m) {
    return m.cut_right && m.body && m.body->x > 0 && int64_t{m.body->x} + m.body->width + kSizeTolerance >= m.width;
}
bool cut_bottom(const Measured& m) {
    return m.cut_bottom && m.body && m.body->y > 0 &&
           int64_t{m.body->y} + m.body->height + kSizeTolerance >= m.height;
}

// A measured stream stands for a frame of its whole size or, when it holds
// a transparent margin, of its body's size; a window cut off at the
// stream's edge is at least that large there.
bool fits_whole(const Measured& m, int64_t w, int64_t h) {
    return edge_fits(m.width, w, cut_right(m)) && edge_fits(m.height, h, cut_bottom(m));
}
bool fits_body(const Measured& m, int64_t w, int64_t h) {
    if (!m.body) return false;
    const WindowBody& b = *m.body;
    return edge_fits(b.width, w, cut_right(m)) && edge_fits(b.height, h, cut_bottom(m));
}
bool fits(const Measured& m, int64_t w, int64_t h) { return fits_whole(m, w, h) || fits_body(m, w, h); }
bool shares_size(const Measured& a, const Measured& b) {
    return fits(a, b.width, b.height) || (b.body && fits(a, b.body->width, b.body->height));
}

// The body of a frame of `w` x `h` pixels in the portal's units, when it
// is smaller than the frame.
std::optional<WindowBody> body_in_units(const CapturedFrame& frame, const std::optional<std::pair<int32_t, int32_t>>& size) {
    const CropRect& b = frame.body;
    if (b.x == 0 && b.y == 0 && b.width == frame.width && b.height == frame.height) return std::nullopt;
    auto [x, y] = scale_to_portal_size(b.x, b.y, frame.full_width, frame.full_height, size);
    auto [w, h] = scale_to_portal_size(b.width, b.height, frame.full_width, frame.full_height, size);
    return WindowBody{x, y, w, h};
}

int32_t scale_edge(uint32_t pixels, uint32_t full, std::optional<int32_t> logical) {
    if (logical && full != 0 && *logical > 0) {
        return round_to_i32(static_cast<double>(*logical) * pixels / full);
    }
    return static_cast<int32_t>(std::min<uint32_t>(pixels, std::numeric_limits<int32_t>::max()));
}

struct ToMeasure {
    uint32_t node;
    std::optional<std::pair<int32_t, int32_t>> size;
};

// Pulls one frame of each stream and records its size while the session is
// still the one measured. The failure text of the first failed measurement.
std::optional<std::string> measure_streams(PortalState& state, const std::string& handle,
                                           const std::vector<ToMeasure>& streams,
                                           std::chrono::milliseconds frame_limit) {
    for (const ToMeasure& s : streams) {
        auto fd = open_pipewire_remote(*state.connection, handle);
        if (!fd) return std::move(fd).error();
        auto frame = grab_portal_frame(std::move(fd).value(), s.node, frame_limit);
        if (!frame) return std::move(frame).error();
        auto [w, h] = scale_to_portal_size(frame->width, frame->height, frame->full_width, frame->full_height, s.size);
        const std::optional<WindowBody> body = body_in_units(*frame, s.size);
        SessionGuard data = lock_portal_state(state);
        if (!data->session || data->session->handle != handle) continue;
        // The first stream of this node still unmeasured: an assigned stream
        // keeps its frame, and a node listed twice is measured twice rather
        // than over and over.
        for (SessionStream& stream : data->session->streams) {
            if (stream.node != s.node || !std::holds_alternative<Unmeasured>(stream.match)) continue;
            stream.match = Measured{w, h, 0, body, frame->cut.right, frame->cut.bottom};
            break;
        }
    }
    return std::nullopt;
}

std::string pending_text(const SessionData& data, const std::string& name) {
    std::string text = fill_text(texts::kConsentPending, {name});
    if (data.last_error) text += std::string(texts::kLastRequest) + *data.last_error;
    return text;
}

// Starts a consent attempt and waits briefly for the user's answer.
void ask_and_wait(const std::shared_ptr<PortalState>& state, bool session_seen, uint32_t transaction_timeout_ms) {
    start_consent(state, session_seen, std::chrono::milliseconds(transaction_timeout_ms));
    const auto deadline = backend::deadline_after(static_cast<uint64_t>(kConsentPoll.count()));
    SessionGuard waiting = lock_portal_state(*state);
    state->wake_up.wait_until(waiting.lock(), deadline, [&] { return !waiting->pending; });
}

bool has_unmatched(const SessionData& data) {
    if (!data.session) return false;
    return std::any_of(data.session->streams.begin(), data.session->streams.end(), [](const SessionStream& s) {
        const Measured* m = std::get_if<Measured>(&s.match);
        return m != nullptr && m->unmatched;
    });
}

std::string size_text(int64_t w, int64_t h) { return std::to_string(w) + "×" + std::to_string(h); }

// The refusal for a session holding a stream that fits no frame: what was
// shared, and what the target measures.
std::string unmatched_text(const PortalSession& session, const StreamTarget& target) {
    std::string sizes;
    size_t count = 0;
    for (const SessionStream& s : session.streams) {
        const Measured* m = std::get_if<Measured>(&s.match);
        if (m == nullptr || !m->unmatched) continue;
        if (count++ > 0) sizes += "、";
        sizes += size_text(m->width, m->height);
        if (m->body) sizes += fill_text(texts::kUnmatchedBody, {size_text(m->body->width, m->body->height)});
    }
    return fill_text(texts::kUnmatched,
                     {std::to_string(count), sizes, target.name, size_text(target.width, target.height)});
}

std::string missing_devices_text(const PortalStream& found, uint32_t devices) {
    if ((devices & kPointerDevice) != 0 && !found.pointer) return std::string(linux_backend::texts::kPointerNotAllowed);
    return std::string(linux_backend::texts::kKeyboardNotAllowed);
}

}  // namespace

int32_t round_to_i32(double v) {
    if (std::isnan(v)) return 0;
    const double r = std::round(v);
    if (r >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (r <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(r);
}

std::pair<int32_t, int32_t> scale_to_portal_size(uint32_t pw, uint32_t ph, uint32_t fw, uint32_t fh,
                                                 const std::optional<std::pair<int32_t, int32_t>>& size) {
    std::optional<int32_t> lw, lh;
    if (size) {
        lw = size->first;
        lh = size->second;
    }
    return {scale_edge(pw, fw, lw), scale_edge(ph, fh, lh)};
}

std::optional<PortalStream> find_assigned_stream(const SessionData& data, const std::string& frame_key) {
    if (!data.session) return std::nullopt;
    for (const SessionStream& s : data.session->streams) {
        const Assigned* a = std::get_if<Assigned>(&s.match);
        if (a == nullptr || a->frame_key != frame_key) continue;
        PortalStream out;
        out.session = data.session->handle;
        out.size = s.size;
        out.node = s.node;
        out.keyboard = (data.session->devices & 1u) != 0;
        out.pointer = (data.session->devices & 2u) != 0;
        out.body = a->body;
        return out;
    }
    return std::nullopt;
}

void match_streams(SessionData& data, const std::vector<StreamCandidate>& candidates) {
    if (!data.session) return;
    std::vector<std::string> taken;
    std::vector<std::pair<uint32_t, Measured>> measured;
    for (const SessionStream& s : data.session->streams) {
        if (const auto* a = std::get_if<Assigned>(&s.match)) taken.push_back(a->frame_key);
        if (const auto* m = std::get_if<Measured>(&s.match)) measured.emplace_back(s.node, *m);
    }
    auto is_taken = [&](const std::string& key) { return std::find(taken.begin(), taken.end(), key) != taken.end(); };
    for (SessionStream& s : data.session->streams) {
        auto* m = std::get_if<Measured>(&s.match);
        if (m == nullptr) continue;
        std::vector<const StreamCandidate*> matches;
        for (const StreamCandidate& c : candidates) {
            if (fits(*m, c.width, c.height) && !is_taken(c.frame_key)) matches.push_back(&c);
        }
        uint64_t others = 0;
        for (const auto& [node, o] : measured) {
            if (node != s.node && shares_size(*m, o)) ++others;
        }
        if (others == 0 && matches.size() == 1) {
            const StreamCandidate& c = *matches.front();
            // A frame as large as the whole buffer takes it whole.
            std::optional<WindowBody> body;
            if (!fits_whole(*m, c.width, c.height)) body = m->body;
            s.match = Assigned{c.frame_key, body};
            continue;
        }
        m->ambiguity = std::max<uint64_t>(others + (matches.empty() ? 0 : 1), matches.size());
        m->unmatched = matches.empty();
    }
}

void refresh_assigned_body(PortalState& state, const PortalStream& stream, const CapturedFrame& frame) {
    if (!stream.body) return;
    const WindowBody body = frame_body_in_units(frame, stream.size);
    SessionGuard data = lock_portal_state(state);
    if (!data->session || data->session->handle != stream.session) return;
    for (SessionStream& s : data->session->streams) {
        auto* a = std::get_if<Assigned>(&s.match);
        if (s.node == stream.node && a != nullptr && a->body) a->body = body;
    }
}

WindowBody frame_body_in_units(const CapturedFrame& frame, const std::optional<std::pair<int32_t, int32_t>>& size) {
    if (auto body = body_in_units(frame, size)) return *body;
    auto [w, h] = scale_to_portal_size(frame.width, frame.height, frame.full_width, frame.full_height, size);
    return WindowBody{0, 0, w, h};
}

PortalResult<PortalStream> acquire_stream_from(const std::shared_ptr<PortalState>& state, const StreamTarget& target,
                                               const std::vector<StreamCandidate>& candidates,
                                               uint32_t transaction_timeout_ms, std::chrono::milliseconds frame_limit,
                                               uint32_t devices) {
    bool started_here = false;
    for (;;) {
        SessionGuard data = lock_portal_state(*state);
        // A stream that fitted no frame may fit one listed since.
        if (has_unmatched(*data)) match_streams(*data, candidates);
        std::optional<PortalStream> found = find_assigned_stream(*data, target.frame_key);
        if (found && (data->session->devices & devices) == devices) {
            found->state = state;
            return std::move(*found);
        }
        if (found) {
            // Shared without the devices this act needs: ask again, as for a
            // window that was not shared.
            if (data->pending) return wire::err(pending_text(*data, target.name));
            data.lock().unlock();
            if (started_here) return wire::err(fill_text(texts::kRetryNext, {missing_devices_text(*found, devices)}));
            ask_and_wait(state, true, transaction_timeout_ms);
            started_here = true;
            continue;
        }
        const bool session_seen = data->session.has_value();
        if (session_seen) {
            std::vector<ToMeasure> unmeasured;
            for (const SessionStream& s : data->session->streams) {
                if (std::holds_alternative<Unmeasured>(s.match)) unmeasured.push_back({s.node, s.size});
            }
            if (!unmeasured.empty()) {
                const std::string handle = data->session->handle;
                data.lock().unlock();
                if (auto failure = measure_streams(*state, handle, unmeasured, frame_limit)) {
                    return wire::err(std::move(*failure));
                }
                SessionGuard again = lock_portal_state(*state);
                match_streams(*again, candidates);
                continue;
            }
            for (const SessionStream& s : data->session->streams) {
                const Measured* m = std::get_if<Measured>(&s.match);
                if (m == nullptr || m->ambiguity < 2) continue;
                if (!fits(*m, target.width, target.height)) continue;
                return wire::err(fill_text(texts::kAmbiguous, {std::to_string(m->ambiguity), target.name}));
            }
        }
        if (data->pending) return wire::err(pending_text(*data, target.name));
        // Asking again would show the same dialog for a grant that cannot be
        // matched: the user would be asked over and over.
        if (has_unmatched(*data)) return wire::err(unmatched_text(*data->session, target));
        data.lock().unlock();
        if (started_here) return wire::err(fill_text(texts::kNotShared, {target.name}));

        ask_and_wait(state, session_seen, transaction_timeout_ms);
        SessionGuard after = lock_portal_state(*state);
        if (!after->last_error || after->pending) {
            started_here = true;
            continue;
        }
        return wire::err(fill_text(texts::kRetryNext, {*after->last_error}));
    }
}

PortalResult<PortalStream> acquire_portal_stream(const StreamTarget& target,
                                                 const std::vector<StreamCandidate>& candidates,
                                                 uint32_t transaction_timeout_ms, std::chrono::milliseconds frame_limit,
                                                 uint32_t devices) {
    auto state = open_portal_state(transaction_timeout_ms);
    if (!state) return wire::err(std::move(state).error());
    return acquire_stream_from(*state, target, candidates, transaction_timeout_ms, frame_limit, devices);
}

PortalResult<PortalStream> resolve_portal_stream(const LinuxBackend& backend, const std::vector<FrameRecord>& frames,
                                                 size_t target, std::chrono::milliseconds frame_limit,
                                                 uint32_t devices) {
    const FrameRecord& frame = frames.at(target);
    if (!frame.rect) return wire::err(std::string(texts::kNoBounds));
    std::vector<StreamCandidate> candidates;
    for (const FrameRecord& f : frames) {
        if (f.rect) candidates.push_back({frame_key(f.object), f.rect->width, f.rect->height});
    }
    if (!backend.timeouts) return wire::err(std::string(texts::kNoHandshake));
    const StreamTarget t{frame_key(frame.object), frame.name, frame.rect->width, frame.rect->height};
    auto stream = acquire_portal_stream(t, candidates, backend.timeouts->transaction_timeout_ms, frame_limit, devices);
    if (!stream) return stream;
    stream->window_width = frame.rect->width;
    stream->window_height = frame.rect->height;
    return stream;
}

}  // namespace linux_backend::portal

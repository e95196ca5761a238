// Consent attempts: the session requests, the consent thread, the session
// that a grant puts in place, and the Closed signals applied under the lock.
#include "linux/portal/consent.h"

#include "backend/deadline.h"
#include "backend/fill_text.h"
#include "backend/threads.h"
#include "linux/portal/portal_names.h"
#include "linux/portal/portal_texts.h"
#include "linux/portal/restore_token.h"
#include "backend/stderr_line.h"

namespace linux_backend::portal {

using backend::fill_text;

namespace {

constexpr uint32_t kWindowSources = 2;
constexpr uint32_t kPersistUntilRevoked = 2;
constexpr uint32_t kHiddenCursor = 1;
constexpr uint32_t kCodeCancelled = 1;

constexpr std::string_view kSelectDevices = "SelectDevices";
constexpr std::string_view kSelectSources = "SelectSources";
constexpr std::string_view kCreateSession = "CreateSession";
constexpr std::string_view kStart = "Start";

// Sends one request and waits for its response.
PortalResult<VariantDict> request_and_wait(PortalConnection& conn, std::string_view interface, std::string_view member,
                                           std::vector<BusValue> arguments, VariantDict options,
                                           std::string_view step, std::chrono::milliseconds limit,
                                           const TokenOptions& token_options = {}) {
    auto sent = send_portal_request(conn, interface, member, arguments, std::move(options), token_options);
    if (!sent) return wire::err(std::move(sent).error());
    return wait_portal_response(sent->receiver, step, limit);
}

// The steps after CreateSession; the caller closes the session on failure.
PortalResult<PendingRequest> select_and_start(PortalConnection& conn, const PortalCapabilities& caps,
                                              const std::optional<std::string>& token, const ObjectPath& session,
                                              std::chrono::milliseconds limit) {
    VariantDict devices;
    devices.add("types", caps.device_types & 3u);
    if (caps.version >= 2) {
        devices.add("persist_mode", kPersistUntilRevoked);
        if (token) devices.add("restore_token", *token);
    }
    auto selected = request_and_wait(conn, names::kRemoteDesktop, kSelectDevices, {session}, std::move(devices),
                                     texts::kSelectDevicesStep, limit);
    if (!selected) return wire::err(std::move(selected).error());

    VariantDict sources;
    sources.add("types", kWindowSources);
    sources.add("multiple", true);
    if ((caps.cursor_modes & 1u) != 0) sources.add("cursor_mode", kHiddenCursor);
    selected = request_and_wait(conn, names::kScreenCast, kSelectSources, {session}, std::move(sources),
                                texts::kSelectSourcesStep, limit);
    if (!selected) return wire::err(std::move(selected).error());

    return send_portal_request(conn, names::kRemoteDesktop, kStart, {session, std::string()}, VariantDict{});
}

// The granted session of a Start response, or the failure text.
PortalResult<PortalSession> session_from_results(const VariantDict& results, const std::string& handle,
                                                 std::optional<std::string>& token) {
    PortalSession session;
    session.handle = handle;
    if (const BusValue* v = results.find("devices")) {
        if (const uint32_t* d = v->get<uint32_t>()) session.devices = *d;
    }
    if (const BusValue* v = results.find("restore_token")) {
        if (const std::string* t = v->get<std::string>()) token = *t;
    }
    if (const BusValue* v = results.find("streams")) {
        if (const BusArray* streams = v->get<BusArray>()) {
            size_t pos = 0;
            while (std::optional<SessionStream> s = parse_portal_stream(*streams, pos)) {
                session.streams.push_back(std::move(*s));
            }
        }
    }
    if (session.streams.empty()) return wire::err(std::string(texts::kConsentIncomplete));
    return session;
}

// Waits for the user's answer to Start; the granted session or the failure.
PortalResult<PortalSession> await_grant(PortalConnection& conn, StartedSession& started,
                                        std::chrono::milliseconds timeout, std::optional<std::string>& token) {
    std::optional<PortalResponse> response =
        started.start.receiver.wait_until(backend::deadline_after(static_cast<uint64_t>(timeout.count())));
    if (!response) {
        conn.forget_request(started.start.path);
        close_portal_request(conn, started.start.path);
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout).count();
        return wire::err(fill_text(texts::kConsentExpired, {std::to_string(seconds)}));
    }
    if (response->code == kCodeCancelled) return wire::err(std::string(texts::kConsentDenied));
    if (response->code != 0) return wire::err(fill_text(texts::kConsentCode, {std::to_string(response->code)}));
    return session_from_results(response->results, started.handle, token);
}

void record_failure(PortalState& state, const std::string& text) {
    {
        SessionGuard data = lock_portal_state(state);
        backend::write_stderr_line(fill_text(texts::kRefusedLine, {text}));
        data->pending = false;
        data->last_error = text;
    }
    state.wake_up.notify_all();
}

}  // namespace

SessionGuard lock_portal_state(PortalState& state) {
    std::unique_lock<std::mutex> lk(state.session_mu);
    std::vector<std::string> closed;
    {
        std::lock_guard<std::mutex> cl(state.connection->closed_mu);
        closed.swap(state.connection->closed);
    }
    for (const std::string& path : closed) {
        if (!state.data.session || state.data.session->handle != path) continue;
        state.data.session.reset();
        state.data.last_error = std::string(texts::kSessionClosed);
        forget_restore_token();
        backend::write_stderr_line(fill_text(texts::kClosedLine, {path}));
    }
    return SessionGuard(std::move(lk), state.data);
}

PortalResult<StartedSession> start_portal_session(PortalConnection& conn, const PortalCapabilities& caps,
                                                  const std::optional<std::string>& restore_token,
                                                  std::chrono::milliseconds limit) {
    auto created = request_and_wait(conn, names::kRemoteDesktop, kCreateSession, {}, VariantDict{},
                                    texts::kCreateSessionStep, limit, [](std::string_view token, VariantDict& o) {
                                        o.add("session_handle_token", "s" + std::string(token));
                                    });
    if (!created) return wire::err(std::move(created).error());
    const BusValue* value = created->find("session_handle");
    const std::string* handle = value != nullptr ? value->get<std::string>() : nullptr;
    if (handle == nullptr) return wire::err(std::string(texts::kNoSessionHandle));

    auto session = session_object_path(*handle);
    if (!session) {
        close_portal_session(conn, *handle);
        return wire::err(std::move(session).error());
    }
    auto start = select_and_start(conn, caps, restore_token, *session, limit);
    if (!start) {
        close_portal_session(conn, *handle);
        return wire::err(std::move(start).error());
    }
    return StartedSession{std::move(start).value(), *handle};
}

void start_consent(const std::shared_ptr<PortalState>& state, bool session_seen, std::chrono::milliseconds limit) {
    {
        SessionGuard data = lock_portal_state(*state);
        if (data->pending) return;
        data->pending = true;
    }
    std::optional<std::string> token;
    if (!session_seen) token = take_restore_token();
    backend::spawn_detached([token = std::move(token), limit, state]() mutable {
        run_consent_session(std::move(token), limit, std::move(state));
    });
}

void run_consent_session(std::optional<std::string> restore_token, std::chrono::milliseconds limit,
                         std::shared_ptr<PortalState> state) {
    PortalConnection& conn = *state->connection;
    const PortalCapabilities caps{state->version, state->device_types, state->cursor_modes};
    auto started = start_portal_session(conn, caps, restore_token, limit);
    if (!started) return record_failure(*state, started.error());

    std::optional<std::string> token;
    auto granted = await_grant(conn, *started, state->consent_timeout, token);
    if (!granted) {
        close_portal_session(conn, started->handle);
        return record_failure(*state, granted.error());
    }

    std::optional<std::string> old_handle;
    {
        SessionGuard data = lock_portal_state(*state);
        if (token) {
            save_restore_token(*token);
        } else {
            forget_restore_token();
        }
        backend::write_stderr_line(fill_text(texts::kGrantedLine, {granted->handle, std::to_string(granted->streams.size()),
                                                                 std::to_string(granted->devices)}));
        data->pending = false;
        data->last_error.reset();
        if (data->session) old_handle = std::move(data->session->handle);
        data->session = std::move(granted).value();
    }
    state->wake_up.notify_all();
    if (old_handle) close_portal_session(conn, *old_handle);
}

std::optional<SessionStream> parse_portal_stream(const BusArray& streams, size_t& pos) {
    while (pos < streams.items.size()) {
        const BusValue& item = streams.items[pos++];
        const BusStruct* s = item.get<BusStruct>();
        if (s == nullptr || s->fields.size() != 2) continue;
        const uint32_t* node = s->fields[0].get<uint32_t>();
        const BusArray* props = s->fields[1].get<BusArray>();
        if (node == nullptr || props == nullptr || props->element_signature != "{sv}") continue;
        SessionStream stream;
        stream.node = *node;
        for (const BusValue& entry : props->items) {
            const BusStruct* kv = entry.get<BusStruct>();
            if (kv == nullptr || kv->fields.size() != 2) continue;
            const std::string* key = kv->fields[0].get<std::string>();
            if (key == nullptr || *key != "size") continue;
            const BusValue& value = kv->fields[1].unwrapped().unwrapped();
            const BusStruct* pair = value.get<BusStruct>();
            if (pair != nullptr && pair->fields.size() == 2) {
                const int32_t* w = pair->fields[0].get<int32_t>();
                const int32_t* h = pair->fields[1].get<int32_t>();
                if (w != nullptr && h != nullptr) stream.size.emplace(*w, *h);
            }
            break;
        }
        return stream;
    }
    return std::nullopt;
}

bool claim_pointer_warmup(PortalState& state, const std::string& session_handle) {
    SessionGuard data = lock_portal_state(state);
    if (!data->session || data->session->handle != session_handle || data->session->pointer_warmed) return false;
    data->session->pointer_warmed = true;
    return true;
}

}  // namespace linux_backend::portal

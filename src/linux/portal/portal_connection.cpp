// Portal requests, their Response signals, capability reads and Close calls.
#include "linux/portal/portal_connection.h"

#include <cerrno>

#include "backend/deadline.h"
#include "backend/fill_text.h"
#include "linux/portal/portal_names.h"
#include "linux/portal/portal_texts.h"

namespace linux_backend::portal {

using backend::fill_text;

// ---- Response channel ----

struct ResponseSlot {
    std::mutex mu;  // guards the two fields below
    std::condition_variable cv;
    std::optional<PortalResponse> response;
    bool sender_gone = false;
};

std::pair<ResponseSender, ResponseReceiver> make_response_channel() {
    auto slot = std::make_shared<ResponseSlot>();
    return {ResponseSender(slot), ResponseReceiver(slot)};
}

void ResponseSender::drop() noexcept {
    if (!slot_) return;
    {
        std::lock_guard<std::mutex> lk(slot_->mu);
        slot_->sender_gone = true;
    }
    slot_->cv.notify_all();
    slot_.reset();
}

ResponseSender& ResponseSender::operator=(ResponseSender&& o) noexcept {
    if (this != &o) {
        drop();
        slot_ = std::move(o.slot_);
    }
    return *this;
}

ResponseSender::~ResponseSender() { drop(); }

void ResponseSender::send(PortalResponse response) {
    if (!slot_) return;
    {
        std::lock_guard<std::mutex> lk(slot_->mu);
        slot_->response = std::move(response);
    }
    drop();
}

std::optional<PortalResponse> ResponseReceiver::wait_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lk(slot_->mu);
    slot_->cv.wait_until(lk, deadline, [&] { return slot_->response.has_value() || slot_->sender_gone; });
    return std::exchange(slot_->response, std::nullopt);
}

// ---- Signal stream ----

void PortalSignalStream::push(PortalSignal signal) {
    {
        std::lock_guard<std::mutex> lk(mu_);
        if (ended_) return;
        queue_.push_back(std::move(signal));
    }
    cv_.notify_one();
}

void PortalSignalStream::end() {
    {
        std::lock_guard<std::mutex> lk(mu_);
        ended_ = true;
    }
    cv_.notify_all();
}

std::optional<PortalSignal> PortalSignalStream::next() {
    std::unique_lock<std::mutex> lk(mu_);
    cv_.wait(lk, [&] { return !queue_.empty() || ended_; });
    if (queue_.empty()) return std::nullopt;
    PortalSignal s = std::move(queue_.front());
    queue_.pop_front();
    return s;
}

// ---- Connection ----

std::string portal_sender(std::string_view unique_name) {
    size_t start = unique_name.find_first_not_of(':');
    std::string sender(start == std::string_view::npos ? std::string_view() : unique_name.substr(start));
    for (char& c : sender) {
        if (c == '.') c = '_';
    }
    return sender;
}

PortalConnection::PortalConnection(std::string sender, BusConnection::Ptr bus)
    : request_prefix(std::string(names::kPath) + "/request/" + sender),
      session_prefix(std::string(names::kPath) + "/session/" + sender),
      connection(std::move(bus)) {}

void PortalConnection::forget_request(const std::string& path) {
    std::optional<ResponseSender> dropped;
    std::lock_guard<std::mutex> lk(pending_mu);
    auto it = pending.find(path);
    if (it == pending.end()) return;
    dropped.emplace(std::move(it->second));
    pending.erase(it);
}

std::string portal_match_rule() {
    return "type='signal',path_namespace='" + std::string(names::kPath) + "'";
}

namespace {

// Ends the stream when the subscription's callback, which owns it, is destroyed.
struct StreamFeeder {
    explicit StreamFeeder(std::shared_ptr<PortalSignalStream> s) : stream(std::move(s)) {}
    StreamFeeder(const StreamFeeder&) = delete;
    StreamFeeder& operator=(const StreamFeeder&) = delete;
    ~StreamFeeder() { stream->end(); }
    const std::shared_ptr<PortalSignalStream> stream;
};

PortalSignal decode_signal(MessageReader& r) {
    PortalSignal s{r.sender(), r.path(), r.interface(), r.member(), std::nullopt};
    if (s.interface == names::kRequest && s.member == names::kResponse) {
        Values<uint32_t, VariantDict> body;
        if (r.read_body(body)) {
            s.response = PortalResponse{std::get<0>(body.items), std::move(std::get<1>(body.items))};
        }
    }
    return s;
}

// Who owns the portal's bus name, as far as the signal thread knows. The bus
// is asked again whenever a signal that would have an effect comes from
// another name, since a restarted portal owns the name under a new one.
class PortalOwner {
public:
    bool sent(PortalConnection& conn, const std::string& sender) {
        if (sender.empty()) return false;
        if (sender == known_) return true;
        BusResult<std::string> owner = conn.connection->call<std::string>(
            MethodCall{names::kBus, names::kBusPath, names::kBus, names::kGetNameOwner}, std::string(names::kService));
        if (!owner) return false;
        known_ = std::move(owner).value();
        return sender == known_;
    }

private:
    std::string known_;
};

}  // namespace

BusResult<SignalSubscription> subscribe_portal_signals(BusConnection& bus, std::shared_ptr<PortalSignalStream> stream) {
    auto feeder = std::make_shared<StreamFeeder>(std::move(stream));
    return bus.subscribe(portal_match_rule(), [feeder](MessageReader& r) { feeder->stream->push(decode_signal(r)); });
}

void listen_portal_signals(std::shared_ptr<PortalSignalStream> stream, std::weak_ptr<PortalConnection> weak) {
    PortalOwner owner;
    while (std::optional<PortalSignal> signal = stream->next()) {
        std::shared_ptr<PortalConnection> conn = weak.lock();
        if (!conn) return;
        if (signal->path.empty() || signal->interface.empty() || signal->member.empty()) continue;
        if (signal->interface == names::kRequest && signal->member == names::kResponse) {
            if (!signal->response) continue;
            {
                std::lock_guard<std::mutex> lk(conn->pending_mu);
                if (conn->pending.count(signal->path) == 0) continue;
            }
            // Asked outside the lock: the answer is a round trip on the bus.
            if (!owner.sent(*conn, signal->sender)) continue;
            std::optional<ResponseSender> sender;
            {
                std::lock_guard<std::mutex> lk(conn->pending_mu);
                auto it = conn->pending.find(signal->path);
                if (it == conn->pending.end()) continue;
                sender.emplace(std::move(it->second));
                conn->pending.erase(it);
            }
            sender->send(std::move(*signal->response));
        } else if (signal->interface == names::kSession && signal->member == names::kClosed) {
            // A plain prefix test, as the portal's own paths are laid out.
            if (signal->path.compare(0, conn->session_prefix.size(), conn->session_prefix) != 0) continue;
            if (!owner.sent(*conn, signal->sender)) continue;
            std::lock_guard<std::mutex> lk(conn->closed_mu);
            conn->closed.push_back(std::move(signal->path));
        }
    }
}

// ---- Requests ----

PortalResult<PendingRequest> send_portal_request(PortalConnection& conn, std::string_view interface,
                                                 std::string_view member, const std::vector<BusValue>& arguments,
                                                 VariantDict options, const TokenOptions& token_options) {
    const uint32_t n = conn.next_token.fetch_add(1, std::memory_order_relaxed);
    const std::string token = "vorlix" + std::to_string(n);
    const std::string path = conn.request_prefix + "/" + token;

    auto [sender, receiver] = make_response_channel();
    {
        std::optional<ResponseSender> replaced;
        std::lock_guard<std::mutex> lk(conn.pending_mu);
        auto it = conn.pending.find(path);
        if (it != conn.pending.end()) {
            replaced.emplace(std::move(it->second));
            it->second = std::move(sender);
        } else {
            conn.pending.emplace(path, std::move(sender));
        }
    }

    options.add(std::string(names::kHandleToken), token);
    if (token_options) token_options(token, options);
    BusResult<ObjectPath> reply =
        conn.connection
            ->send_with(MethodCall{names::kService, names::kPath, interface, member},
                        [&](MessageWriter& w) {
                            for (const BusValue& a : arguments) w.append(a);
                            w.append(options);
                        })
            .take<ObjectPath>();
    if (!reply) {
        conn.forget_request(path);
        return wire::err(fill_text(texts::kRequestCallFailed, {interface, member, reply.error().description()}));
    }
    if (reply->value != path) {
        conn.forget_request(path);
        return wire::err(fill_text(texts::kRequestPathMismatch, {interface, member, reply->value, path}));
    }
    return PendingRequest{std::move(receiver), path};
}

PortalResult<VariantDict> wait_portal_response(ResponseReceiver& receiver, std::string_view step_name,
                                               std::chrono::milliseconds time_limit) {
    const uint64_t ms = time_limit.count() < 0 ? 0 : static_cast<uint64_t>(time_limit.count());
    std::optional<PortalResponse> response = receiver.wait_until(backend::deadline_after(ms));
    if (!response) return wire::err(fill_text(texts::kNoResponse, {step_name, std::to_string(ms)}));
    if (response->code != 0) {
        return wire::err(fill_text(texts::kResponseRefused, {step_name, std::to_string(response->code)}));
    }
    return std::move(response->results);
}

PortalResult<uint32_t> read_portal_u32_property(PortalConnection& conn, std::string_view interface,
                                                std::string_view property) {
    enum class Stage { Call, Decode, Type } stage = Stage::Call;
    uint32_t value = 0;
    BusStatus s = conn.connection->send_get_property(names::kService, names::kPath, interface, property)
                      .take_with([&](MessageReader& r) {
                          stage = Stage::Decode;
                          if (r.signature() != "v") {
                              return r.fail(EBADMSG, "reply signature \"" + r.signature() + "\" is not \"v\"");
                          }
                          stage = Stage::Type;
                          Variant<uint32_t> v;
                          if (!r.read(v)) return false;
                          value = v.value;
                          return true;
                      });
    if (s) return value;
    const std::string why = s.error().description();
    switch (stage) {
        case Stage::Call: return wire::err(fill_text(texts::kPropertyUnavailable, {interface, property, why}));
        case Stage::Decode: return wire::err(fill_text(texts::kPropertyUndecodable, {interface, property, why}));
        case Stage::Type: break;
    }
    return wire::err(fill_text(texts::kPropertyNotInteger, {interface, property, why}));
}

std::string object_path_problem(std::string_view path) {
    if (path.empty()) return "an object path may not be empty";
    if (path.front() != '/') return "an object path must begin with '/'";
    if (path.size() > 1 && path.back() == '/') return "an object path may not end with '/'";
    char prev = 0;
    for (char c : path) {
        if (c == '/' && prev == '/') return "an object path may not hold an empty element";
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                             c == '_' || c == '/';
        if (!allowed) return "character '" + std::string(1, c) + "' is not allowed in an object path";
        prev = c;
    }
    return {};
}

PortalResult<ObjectPath> session_object_path(std::string_view handle) {
    std::string problem = object_path_problem(handle);
    if (!problem.empty()) return wire::err(fill_text(texts::kBadSessionPath, {handle, problem}));
    return ObjectPath{std::string(handle)};
}

namespace {

void call_close(PortalConnection& conn, std::string_view path, std::string_view interface) {
    if (!object_path_problem(path).empty()) return;
    BusStatus ignored = conn.connection->call(MethodCall{names::kService, path, interface, names::kClose});
    (void)ignored;
}

}  // namespace

void close_portal_session(PortalConnection& conn, std::string_view session_handle) {
    call_close(conn, session_handle, names::kSession);
}

void close_portal_request(PortalConnection& conn, std::string_view request_path) {
    call_close(conn, request_path, names::kRequest);
}

}  // namespace linux_backend::portal

// Child lists taken as the walk reaches them.
#include "linux/atspi/child_list.h"

#include <algorithm>
#include <limits>

#include "linux/atspi/app_facts.h"
#include "linux/atspi/atspi_texts.h"

namespace linux_backend {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kPeerInterface = "org.freedesktop.DBus.Peer";

// What one GetChildren costs the application depends on its container. GTK 3
// containers rebuild their child list for every child they look up, so a box
// of n children answers in about n * n steps of up to this long (1 to 1.3 s
// for 5,000 children, 40 s and more for 20,000); a tree view's list grows
// with n alone. A list is asked for whole when even that square cost is
// within half the call time-out, or when the lookups measured on its first
// round say that it costs at most a third of it; otherwise by index, each
// call short (which costs the application more in all: about 3 times as
// much for a GTK box).
constexpr double kSquareStepNs = 60;
// Children asked for in the first round, which also measures what one
// lookup costs this container.
constexpr size_t kProbeChildren = 16;
// Later rounds are sized to take about this long, so that the walk checks
// its deadline often, and never ask for more than this many at once.
constexpr double kRoundUs = 20000;
constexpr size_t kMaxRound = 256;
// A GTK container's first lookups after other calls cost it more than those
// in a run (at 20,000 children 6 ms, then 5, 4.5, ... down to 2.8 ms by the
// tenth), and node reads between lookups cost several times their usual:
// 20 ms rounds make a whole read of such a list a third slower. While the
// walk may use every child left, rounds double instead, up to a share of
// the call time-out and a small share of the time left before the deadline,
// so that the application switches seldom and the budget still holds.
constexpr size_t kMaxGrownRound = 1024;
constexpr double kGrownShareOfTimeout = 0.25;
constexpr double kGrownShareOfTimeLeft = 1.0 / 16;

double us_between(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::micro>(b - a).count();
}

bool square_cost_fits(size_t n, double budget_us) {
    return double(n) * double(n) * kSquareStepNs / 1000 <= budget_us;
}

}  // namespace

double ChildList::timeout_us() const { return double(conn_->call_timeout_ms()) * 1000; }

ChildList::ChildList(std::vector<ChildItem> items)
    : length_(items.size()), items_(std::make_move_iterator(items.begin()), std::make_move_iterator(items.end())) {}

ChildList::ChildList(std::vector<ChildItem> items, std::vector<uint64_t> indices) : ChildList(std::move(items)) {
    indices_ = std::move(indices);
}

ChildList::ChildList(BusConnection::Ptr conn, ObjectRef parent, int32_t count)
    : conn_(std::move(conn)), parent_(std::move(parent)), count_(std::max(count, 0)), done_(count <= 0),
      length_(static_cast<size_t>(std::max(count, 0))) {}

void ChildList::append_after(std::vector<ChildItem> extra) {
    for (ChildItem& item : extra) after_.push_back(std::move(item));
    if (done_) finish_list();
}

void ChildList::finish_list() {
    done_ = true;
    for (ChildItem& item : after_) items_.push_back(std::move(item));
    after_.clear();
}

bool ChildList::may_have(size_t i) const { return i < ready_end() || !done_; }

ProviderResult<bool> ChildList::reach(size_t i, size_t room, Clock::time_point deadline) {
    deadline_ = deadline;
    while (i >= ready_end()) {
        if (done_) return false;
        if (auto e = ask_more(std::max<size_t>(room, 1))) {
            return wire::err(std::move(*e));
        }
    }
    return true;
}

ChildItem ChildList::take(size_t i) {
    ChildItem item = std::move(items_[i - base_]);
    while (base_ <= i && !items_.empty()) {
        items_.pop_front();
        ++base_;
    }
    return item;
}

std::optional<ProviderError> ChildList::ask_more(size_t room) {
    if (chunk_ > 0) return take_round(room);
    const size_t left = static_cast<size_t>(count_ - next_index_);
    const size_t wanted = std::min(left, room);
    // First round. When the walk may use most of the list and one call for
    // all of it costs the application no more than the calls by index would,
    // it is asked for whole.
    const bool most = left <= 2 * wanted;
    if (most && square_cost_fits(left, timeout_us() / 2)) return ask_whole();
    const Clock::time_point sent = Clock::now();
    if (auto e = send_round(std::min(wanted, kProbeChildren))) return e;
    const size_t n = round_.size();
    if (auto e = take_round_replies()) return e;
    const double round_us = us_between(sent, Clock::now());
    // Later rounds take about kRoundUs of the application's time each.
    chunk_ = std::clamp<size_t>(size_t(kRoundUs * double(n) / std::max(round_us, 1.0)), 1, kMaxRound);
    lookup_us_ = std::max(round_us, 1.0) / double(n);
    grown_ = chunk_;
    if (most && next_index_ < count_) {
        // As many pings, sent the same way, take what is not the container's
        // own lookup: the message, the round trip. A busy moment of the
        // application can make the pings look slower than the lookups: the
        // lookups keep at least a quarter of their round.
        const Clock::time_point pinged = Clock::now();
        std::vector<PendingCall> pings;
        pings.reserve(n);
        for (size_t k = 0; k < n; ++k) pings.push_back(conn_->send(MethodCall{parent_.bus_name, "/", kPeerInterface, "Ping"}));
        bool answered = true;
        for (PendingCall& p : pings) answered = bool(p.take<wire::Unit>()) && answered;
        const double ping_us = answered ? us_between(pinged, Clock::now()) : 0;
        const double lookup_us = std::max(round_us - ping_us, round_us / 4) / double(n);
        waited_ += Clock::now() - sent;
        if (double(count_) * lookup_us <= timeout_us() / 3) return ask_whole();
    } else {
        waited_ += Clock::now() - sent;
    }
    keep_going(room > n ? room - n : 0);
    return std::nullopt;
}

std::optional<ProviderError> ChildList::send_round(size_t n) {
    auto proxy = accessible_proxy(conn_, parent_);
    if (!proxy) return std::move(proxy).error();
    n = std::min(std::max<size_t>(n, 1), static_cast<size_t>(count_ - next_index_));
    round_.reserve(n);
    for (size_t k = 0; k < n; ++k) {
        round_.push_back(conn_->send(proxy->method("GetChildAtIndex"), next_index_));
        ++next_index_;
    }
    return std::nullopt;
}

std::optional<ProviderError> ChildList::take_round_replies() {
    std::vector<PendingCall> round = std::move(round_);
    round_.clear();
    std::vector<std::tuple<std::string, ObjectPath>> pairs;
    pairs.reserve(round.size());
    for (PendingCall& call : round) {
        auto pair = call.take<std::tuple<std::string, ObjectPath>>();
        if (!pair) {
            ProviderError e = provider_error_from_dbus(texts::kStepChildren, std::move(pair).error());
            if (e.is_fatal_to_optional()) return e;
            // An application that does not answer by index is asked for the
            // rest of the list in one call after all.
            return ask_whole();
        }
        pairs.push_back(std::move(*pair));
    }
    for (ChildItem& item : child_items(conn_, std::move(pairs))) items_.push_back(std::move(item));
    if (next_index_ >= count_ && round_.empty() && !done_) finish_list();
    return std::nullopt;
}

// Takes the round in flight (or asks for one) and sends the next, so that
// the application has the next lookups to do while the walk reads these
// children: a container that answers each lookup slowly costs less per
// lookup when they come one after another.
std::optional<ProviderError> ChildList::take_round(size_t room) {
    const Clock::time_point asked = Clock::now();
    if (round_.empty()) {
        if (auto e = send_round(round_size(room))) return e;
    }
    const size_t n = round_.size();
    auto e = take_round_replies();
    // A round sent ahead kept the application busy while the walk read
    // nodes: its time is the list's, not theirs.
    const auto round_time = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double, std::micro>(kRoundUs * double(n) / double(std::max<size_t>(chunk_, 1))));
    waited_ += std::max<Clock::duration>(Clock::now() - asked, round_time);
    if (e) return e;
    keep_going(room > n ? room - n : 0);
    return std::nullopt;
}

// Sends the next round when the walk may still use children beyond those
// ready: at most `room` of them.
void ChildList::keep_going(size_t room) {
    if (done_ || room == 0 || next_index_ >= count_) return;
    (void)send_round(round_size(room));
}

// The next round: about kRoundUs of the application's time, or, while the
// walk may use every child left, twice the last one within the caps. Never
// more than `room`.
size_t ChildList::round_size(size_t room) {
    size_t n = chunk_;
    if (room >= static_cast<size_t>(count_ - next_index_)) {
        const double left_us =
            deadline_ == Clock::time_point::max() ? std::numeric_limits<double>::infinity()
                                                : us_between(Clock::now(), deadline_);
        const double cap_us = std::min(timeout_us() * kGrownShareOfTimeout, left_us * kGrownShareOfTimeLeft);
        const double fits = cap_us / std::max(lookup_us_, 1.0);
        n = std::max(chunk_, std::min({grown_, kMaxGrownRound, size_t(std::max(fits, 0.0))}));
        grown_ = std::min(2 * grown_, kMaxGrownRound);
    }
    return std::min(n, room);
}

// The rest of the list in one call; the positions already given out keep
// the children they had.
std::optional<ProviderError> ChildList::ask_whole() {
    round_.clear();
    const Clock::time_point sent = Clock::now();
    auto all = get_children(conn_, parent_);
    waited_ += Clock::now() - sent;
    if (!all) return std::move(all).error();
    const size_t have = ready_end();
    length_ = all->size();
    for (size_t k = have; k < all->size(); ++k) items_.push_back(std::move((*all)[k]));
    next_index_ = count_;
    finish_list();
    return std::nullopt;
}

ProviderResult<std::optional<int32_t>> told_child_count(const BusConnection::Ptr& conn, const ObjectRef& object) {
    if (!app_facts(conn, object.bus_name).child_counts) return std::optional<int32_t>{};
    auto proxy = accessible_proxy(conn, object);
    if (!proxy) return wire::err(std::move(proxy).error());
    auto count = map_dbus_error(proxy->send_get("ChildCount").take_property<int32_t>(), texts::kStepChildren);
    if (!count) {
        if (count.error().is_fatal_to_optional()) return wire::err(std::move(count).error());
        return std::optional<int32_t>{};
    }
    return std::optional<int32_t>{*count};
}

ProviderResult<std::optional<ChildItem>> child_at(const BusConnection::Ptr& conn, const ObjectRef& parent,
                                                  int32_t index) {
    auto proxy = accessible_proxy(conn, parent);
    if (!proxy) return wire::err(std::move(proxy).error());
    auto pair = map_dbus_error(proxy->conn->call<std::tuple<std::string, ObjectPath>>(
                                   proxy->method("GetChildAtIndex"), index),
                               texts::kStepChildren);
    if (!pair) return wire::err(std::move(pair).error());
    std::vector<std::tuple<std::string, ObjectPath>> pairs;
    pairs.push_back(std::move(*pair));
    std::vector<ChildItem> items = child_items(conn, std::move(pairs));
    if (items.empty()) return std::optional<ChildItem>{};
    return std::optional<ChildItem>{std::move(items.front())};
}

}  // namespace linux_backend

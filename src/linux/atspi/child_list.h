// The children of one node as a tree walk takes them: a list read whole, or
// a long list asked for a chunk at a time, only as far as the walk gets.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "linux/atspi/registry.h"

namespace linux_backend {

class ChildList {
public:
    // A list already read whole.
    explicit ChildList(std::vector<ChildItem> items);
    // Some children only, each with its child index in the whole list.
    ChildList(std::vector<ChildItem> items, std::vector<uint64_t> indices);
    // The `count` children of `parent`, as its application told their
    // number: asked for as the walk reaches them.
    ChildList(BusConnection::Ptr conn, ObjectRef parent, int32_t count);
    ChildList(const ChildList&) = delete;
    ChildList& operator=(const ChildList&) = delete;
    ChildList(ChildList&&) = default;
    ChildList& operator=(ChildList&&) = default;

    // Items that follow the list's own children (a frame's popup frames).
    void append_after(std::vector<ChildItem> extra);

    // Whether there may be a child at position `i`: one that is ready, or
    // one still to ask for.
    bool may_have(size_t i) const;
    // Makes the child at position `i` ready, asking the application when
    // needed for at most `room` children from `i` on (the most the walk can
    // still use), in rounds that fit well before `deadline`. False when the
    // list ends before `i`; a failure of the list itself (its application
    // timed out or left) is returned.
    ProviderResult<bool> reach(size_t i, size_t room,
                               std::chrono::steady_clock::time_point deadline =
                                   std::chrono::steady_clock::time_point::max());
    // Positions from the first not yet taken up to this one are ready.
    size_t ready_end() const { return base_ + items_.size(); }
    const ChildItem& at(size_t i) const { return items_[i - base_]; }
    // Hands over the child at `i` and forgets every position up to it.
    ChildItem take(size_t i);

    // The child index of position `i`: the position itself unless the list
    // holds some children only.
    uint64_t index_of(size_t i) const { return i < indices_.size() ? indices_[i] : i; }

    // The list's length as the application gave it.
    size_t length() const { return length_; }
    // The application's time on this list: the waits for its answers, or
    // for a round sent ahead, the time such a round takes it.
    std::chrono::steady_clock::duration waited() const { return waited_; }

private:
    std::optional<ProviderError> ask_more(size_t room);
    size_t round_size(size_t room);
    std::optional<ProviderError> send_round(size_t n);
    std::optional<ProviderError> take_round_replies();
    std::optional<ProviderError> take_round(size_t room);
    void keep_going(size_t room);
    std::optional<ProviderError> ask_whole();
    void finish_list();
    double timeout_us() const;

    BusConnection::Ptr conn_;
    ObjectRef parent_;
    int32_t count_ = 0;
    int32_t next_index_ = 0;  // the next index to ask for
    std::vector<PendingCall> round_;  // calls by index in flight, in index order
    bool done_ = true;        // every child of the list is ready or taken
    size_t length_ = 0;
    size_t chunk_ = 0;  // children asked per round, once the first round is measured
    double lookup_us_ = 0;  // one lookup's time, as the first round measured it
    size_t grown_ = 0;      // the next round's size while the walk may use the whole rest
    std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();
    std::deque<ChildItem> items_;
    size_t base_ = 0;  // the position of items_.front()
    std::vector<ChildItem> after_;
    std::vector<uint64_t> indices_;  // by position, when the list holds some children only
    std::chrono::steady_clock::duration waited_{};
};

// The number of children that `object`'s application tells, for an
// application whose counts match its lists; unknown otherwise, and after a
// soft failure.
ProviderResult<std::optional<int32_t>> told_child_count(const BusConnection::Ptr& conn, const ObjectRef& object);

// The child at `index` of a list of known length, asked for alone; none for
// a null reference.
ProviderResult<std::optional<ChildItem>> child_at(const BusConnection::Ptr& conn, const ObjectRef& parent,
                                                  int32_t index);

}  // namespace linux_backend

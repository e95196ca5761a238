// The ids named by "cancel" and not yet consumed. A host may cancel what was
// already answered, or name ids that never come; over hours such ids must not
// pile up. So the registry also knows which ids are queued or running and
// which were answered lately: a cancel of an answered id is not kept, a
// registration goes with the answer of its request, and beyond a bound the
// oldest registrations are dropped.
#pragma once

#include <cstddef>
#include <deque>
#include <list>
#include <string>
#include <unordered_map>

namespace serve {

class CancelRegistry {
public:
    // At most this many ids, and ids of at most this many bytes in all, are
    // registered; as many are remembered as answered.
    static constexpr size_t kMaxIds = 4096;
    static constexpr size_t kMaxBytes = 1 << 20;

    // "cancel": registers `id`, unless no request of that id is queued or
    // running and one was answered lately. Registering an id already
    // registered changes nothing.
    void add(const std::string& id);
    // Removes `id`; whether it was registered.
    bool take(const std::string& id);
    bool contains(const std::string& id) const;
    // The handshake forgets every registration, not what is in flight.
    void clear();
    size_t size() const { return registered_.size(); }

    // A request of this id was queued to the worker.
    void request_queued(const std::string& id);
    // A queued request of this id was answered. Once none of that id is left
    // in flight, its registration has nothing more to cancel and goes.
    void request_answered(const std::string& id);

private:
    void remember_answered(const std::string& id);

    std::list<std::string> order_;  // registered ids, oldest first
    std::unordered_map<std::string, std::list<std::string>::iterator> registered_;
    size_t registered_bytes_ = 0;
    std::unordered_map<std::string, size_t> in_flight_;  // id -> requests queued or running
    std::deque<std::string> answered_order_;             // oldest first
    std::unordered_map<std::string, size_t> answered_;   // id -> occurrences in answered_order_
    size_t answered_bytes_ = 0;
};

}  // namespace serve

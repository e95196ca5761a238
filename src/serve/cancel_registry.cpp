// The cancel registry and its bounds.
#include "serve/cancel_registry.h"

namespace serve {

void CancelRegistry::add(const std::string& id) {
    if (registered_.count(id) != 0) return;
    if (in_flight_.count(id) == 0 && answered_.count(id) != 0) return;
    order_.push_back(id);
    registered_.emplace(id, std::prev(order_.end()));
    registered_bytes_ += id.size();
    while (registered_.size() > kMaxIds || (registered_bytes_ > kMaxBytes && registered_.size() > 1)) {
        registered_bytes_ -= order_.front().size();
        registered_.erase(order_.front());
        order_.pop_front();
    }
}

bool CancelRegistry::take(const std::string& id) {
    auto it = registered_.find(id);
    if (it == registered_.end()) return false;
    registered_bytes_ -= id.size();
    order_.erase(it->second);
    registered_.erase(it);
    return true;
}

bool CancelRegistry::contains(const std::string& id) const { return registered_.count(id) != 0; }

void CancelRegistry::clear() {
    order_.clear();
    registered_.clear();
    registered_bytes_ = 0;
}

void CancelRegistry::request_queued(const std::string& id) { ++in_flight_[id]; }

void CancelRegistry::request_answered(const std::string& id) {
    auto it = in_flight_.find(id);
    if (it != in_flight_.end() && --it->second > 0) return;
    if (it != in_flight_.end()) in_flight_.erase(it);
    take(id);
    remember_answered(id);
}

void CancelRegistry::remember_answered(const std::string& id) {
    answered_order_.push_back(id);
    ++answered_[id];
    answered_bytes_ += id.size();
    while (answered_order_.size() > kMaxIds || (answered_bytes_ > kMaxBytes && answered_order_.size() > 1)) {
        const std::string& oldest = answered_order_.front();
        auto it = answered_.find(oldest);
        if (--it->second == 0) answered_.erase(it);
        answered_bytes_ -= oldest.size();
        answered_order_.pop_front();
    }
}

}  // namespace serve

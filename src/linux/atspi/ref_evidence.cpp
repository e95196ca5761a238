// Evidence of the logical object a ref names.
#include "linux/atspi/ref_evidence.h"

#include <cstdio>
#include <map>
#include <tuple>
#include <utility>

namespace linux_backend {
namespace {

constexpr unsigned kPartText = 1;
constexpr unsigned kPartParentKey = 2;
constexpr unsigned kPartPrevious = 4;
constexpr unsigned kPartNext = 8;

struct Hash {
    uint64_t h = 0xcbf29ce484222325ull;
    void bytes(std::string_view s) {
        for (unsigned char c : s) {
            h ^= c;
            h *= 0x100000001b3ull;
        }
    }
    // Length first, so that no two field lists hash the same bytes.
    void field(std::string_view s) {
        char len[24];
        std::snprintf(len, sizeof len, "%zu:", s.size());
        bytes(len);
        bytes(s);
    }
    void side(const std::optional<std::optional<NodeLook>>& side) {
        if (!side) return;
        if (!*side) {
            field("-");
            return;
        }
        field("+");
        field((*side)->role);
        field((*side)->name);
    }
};

}  // namespace

std::string evidence_text(const RefEvidence& e) {
    unsigned parts = (e.text ? kPartText : 0) | (e.parent_key ? kPartParentKey : 0) |
                     (e.previous ? kPartPrevious : 0) | (e.next ? kPartNext : 0);
    Hash h;
    h.field(e.name);
    if (e.text) h.field(*e.text);
    h.field(e.parent.role);
    h.field(e.parent.name);
    if (e.parent_key) h.field(*e.parent_key);
    h.side(e.previous);
    h.side(e.next);
    char buf[18];
    std::snprintf(buf, sizeof buf, "%x%016llx", parts, static_cast<unsigned long long>(h.h));
    return buf;
}

std::optional<EvidenceParts> evidence_parts(std::string_view recorded) {
    if (recorded.size() != 17) return std::nullopt;
    for (char c : recorded) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
    }
    const char c = recorded[0];
    const unsigned parts = static_cast<unsigned>(c <= '9' ? c - '0' : c - 'a' + 10);
    return EvidenceParts{(parts & kPartText) != 0, (parts & kPartParentKey) != 0, (parts & kPartPrevious) != 0,
                         (parts & kPartNext) != 0};
}

std::vector<std::optional<std::string>> evidence_of_read(const std::vector<ReadNode>& nodes) {
    std::vector<std::optional<std::string>> out(nodes.size());
    std::map<std::pair<size_t, uint64_t>, size_t> at;  // (parent, index) -> position
    std::map<std::tuple<size_t, std::string_view, std::string_view>, size_t> looks;
    for (size_t i = 0; i < nodes.size(); ++i) {
        const ReadNode& n = nodes[i];
        if (n.parent == SIZE_MAX) continue;
        at.emplace(std::make_pair(n.parent, n.index), i);
        ++looks[{n.parent, n.look.role, n.look.name}];
    }
    auto sibling = [&](size_t parent, uint64_t index) -> std::optional<std::optional<NodeLook>> {
        auto it = at.find({parent, index});
        if (it == at.end()) return std::nullopt;
        return std::optional<NodeLook>(nodes[it->second].look);
    };
    for (size_t i = 0; i < nodes.size(); ++i) {
        const ReadNode& n = nodes[i];
        if (!n.records_evidence || n.parent == SIZE_MAX || n.parent >= nodes.size()) continue;
        if (looks[{n.parent, n.look.role, n.look.name}] > 1) continue;
        const ReadNode& parent = nodes[n.parent];
        RefEvidence e;
        e.name = n.look.name;
        e.text = n.text;
        e.parent = parent.look;
        if (parent.keeps_object) e.parent_key = parent.key;
        if (n.index == 0) {
            e.previous = std::optional<NodeLook>{};
        } else {
            e.previous = sibling(n.parent, n.index - 1);
        }
        if (!n.expands) e.next = sibling(n.parent, n.index + 1);
        out[i] = evidence_text(e);
    }
    return out;
}

}  // namespace linux_backend

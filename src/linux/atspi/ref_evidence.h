// What a ref records of the logical object it names, beyond its object:
// for a node whose application may answer its place with a new object, the
// facts that tell that new object from a look-alike that took the place.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace linux_backend {

// A node as a sibling or parent shows it: its host role and name.
struct NodeLook {
    std::string role;
    std::string name;
    bool operator==(const NodeLook&) const = default;
};

// The facts of one node that its ref records. A side that was not read is
// not recorded; a recorded side with no sibling says the node was first.
struct RefEvidence {
    std::string name;
    std::optional<std::string> text;        // when the read had it
    NodeLook parent;
    std::optional<std::string> parent_key;  // when the parent keeps its object
    std::optional<std::optional<NodeLook>> previous;
    std::optional<std::optional<NodeLook>> next;
};

// Which facts a recorded evidence holds: the reader reads only those.
struct EvidenceParts {
    bool text = false;
    bool parent_key = false;
    bool previous = false;
    bool next = false;
};

// One hexadecimal digit naming the parts, then 16 of FNV-1a 64 over them.
std::string evidence_text(const RefEvidence& evidence);
// The parts of a recorded evidence; none when it is not of that form (a ref
// of an older build, which recorded the name alone).
std::optional<EvidenceParts> evidence_parts(std::string_view recorded);

// A node of a read, for the evidence of its ref.
struct ReadNode {
    size_t parent = SIZE_MAX;  // its parent's position in the read; SIZE_MAX for the start
    uint64_t index = 0;        // its index among its parent's children
    bool records_evidence = false;
    bool keeps_object = true;  // its object stays while the application is unchanged
    // Its own children come and go right after it (a row of a tree that
    // lists all its rows side by side): the sibling after it is not recorded.
    bool expands = false;
    NodeLook look;
    std::optional<std::string> text;
    std::string key;
};

// The evidence each node's ref records, by position: none for a node that
// records none, and none for one with a sibling read of its role and name,
// since such a look-alike may take its place and pass every check.
std::vector<std::optional<std::string>> evidence_of_read(const std::vector<ReadNode>& nodes);

}  // namespace linux_backend

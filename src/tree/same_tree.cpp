// Comparing two reads of a window by what a reply would write of them, so
// that every fact a node entry carries takes part, as the host would see it.
#include "tree/same_tree.h"

#include <string>

#include "wire/reply_encode.h"

namespace tree {
namespace {

std::string shown(const wire::TreeObservation& t) {
    wire::JsonWriter w(256 + t.nodes.size() * 320);
    w.begin_array();
    w.integer(t.window);
    w.boolean(t.scope.has_value());
    w.string(t.scope.value_or(""));
    w.boolean(t.window_enabled);
    w.boolean(t.window_covered);
    encode_completeness(w, t.completeness);
    w.unsigned_integer(t.node_count);
    encode_tree_nodes(w, t.nodes);
    w.end_array();
    return w.take();
}

}  // namespace

bool same_tree(const wire::TreeObservation& a, const wire::TreeObservation& b) {
    return a.nodes.size() == b.nodes.size() && shown(a) == shown(b);
}

}  // namespace tree

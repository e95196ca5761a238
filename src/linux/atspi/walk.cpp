// The tree walk: depth first, with an explicit stack so that no tree can
// exhaust the thread's stack, and with the limits tested before each child.
#include "linux/atspi/walk.h"

#include <algorithm>
#include <unordered_set>

#include "backend/deadline.h"
#include "backend/wall_clock.h"
#include "linux/atspi/app_facts.h"
#include "linux/atspi/atspi_texts.h"
#include "linux/atspi/node_entry.h"

namespace linux_backend {
namespace {

struct WalkState {
    const BusConnection::Ptr& conn;
    WalkFlags flags;
    uint32_t max_nodes;
    uint32_t max_depth;
    backend::SteadyTime deadline;
    const std::vector<PopupFrame>& popups;
    std::unordered_set<std::string> visited;
    std::vector<wire::NodeEntry> entries;
    std::vector<size_t> parents;  // parent entry index per entry; SIZE_MAX for the start
    std::vector<std::string> notes;
    uint32_t counter = 0;
    std::vector<uint64_t> path;
    size_t longest_child_list = 0;

    void add_note(std::string_view note) {
        if (std::find(notes.begin(), notes.end(), note) == notes.end()) notes.emplace_back(note);
    }
    // A vanished node is a note; anything else ends the read.
    std::optional<ProviderError> absorb(ProviderError e) {
        if (e.is_gone()) {
            add_note(texts::kNoteNodeUnavailable);
            return std::nullopt;
        }
        return e;
    }
};

// Siblings read together ahead of the walk. Reading ahead changes when the
// calls go out, never what the walk records: results are used in walk order,
// and a node the walk skips is simply not used.
inline constexpr size_t kReadAhead = 48;

// A node whose children are being walked.
struct Frame {
    size_t entry;
    uint32_t depth;
    std::vector<ChildItem> items;
    size_t next = 0;
    ParentFlags child_flags;
    bool owns_path_step;
    std::vector<std::optional<NodeRead>> ahead;  // per item, once read
};

// Reads the not yet visited siblings from `first` on, as many as the node
// limit can still take and at most kReadAhead.
void read_ahead(WalkState& w, Frame& f, size_t first) {
    if (f.ahead.empty()) f.ahead.resize(f.items.size());
    std::vector<NodeRequest> batch;
    std::vector<size_t> where;
    const size_t room = w.max_nodes > w.counter ? w.max_nodes - w.counter : 1;
    const bool with_children = f.depth + 1 < w.max_depth;
    for (size_t j = first; j < f.items.size() && batch.size() < std::min(room, kReadAhead); ++j) {
        const ChildItem& item = f.items[j];
        if (!item || f.ahead[j] || w.visited.count(frame_key(*item)) > 0) continue;
        batch.push_back(NodeRequest{*item, with_children});
        where.push_back(j);
    }
    std::vector<NodeRead> reads = read_nodes(w.conn, batch, w.flags);
    for (size_t k = 0; k < reads.size(); ++k) f.ahead[where[k]] = std::move(reads[k]);
}

// Reads one node (unless given), appends its entry and, when its children are
// to be walked, pushes its frame. A failure is returned unabsorbed.
std::optional<ProviderError> enter_node(WalkState& w, std::vector<Frame>& stack, const ObjectRef& object,
                                        const NodeProps* given, ParentFlags parent_flags,
                                        uint32_t depth, size_t parent_entry, bool is_frame_root,
                                        bool owns_path_step, std::optional<NodeRead> ahead = std::nullopt) {
    std::string key = frame_key(object);
    if (!key.empty() && !w.visited.insert(key).second) return std::nullopt;

    const bool expand = depth < w.max_depth;
    // The frame root's children come with the popup frames after them.
    const bool with_children = expand && !is_frame_root;
    std::optional<NodeProps> props_owned;
    std::optional<ProviderResult<std::vector<ChildItem>>> children;
    if (given == nullptr) {
        NodeRead read = ahead ? std::move(*ahead) : read_node(w.conn, object, w.flags, with_children);
        if (!read.props) return std::move(read.props).error();
        props_owned = std::move(*read.props);
        children = std::move(read.children);
        given = &*props_owned;
    }
    wire::NodeEntry entry = build_node_entry(*given, parent_flags, w.path, key, w.flags);
    entry.depth = depth;
    ++w.counter;
    size_t index = w.entries.size();
    w.entries.push_back(std::move(entry));
    w.parents.push_back(parent_entry);

    if (!expand) {
        w.add_note(texts::kNoteMaxDepth);
        return std::nullopt;
    }
    if (!children) {
        children = is_frame_root ? root_children(w.conn, object, w.popups) : get_children(w.conn, object);
    }
    if (!*children) return w.absorb(std::move(*children).error());
    w.longest_child_list = std::max(w.longest_child_list, (*children)->size());
    stack.push_back(Frame{index, depth, std::move(**children), 0, child_parent_flags(*given, parent_flags),
                          owns_path_step, {}});
    return std::nullopt;
}

void pop_frame(WalkState& w, std::vector<Frame>& stack) {
    if (stack.back().owns_path_step) w.path.pop_back();
    stack.pop_back();
}

// Walks from the start node; a failure that is not absorbed ends the read.
std::optional<ProviderError> walk(WalkState& w, const ObjectRef& start, const NodeProps& props,
                                  ParentFlags flags, bool start_is_frame_root) {
    std::vector<Frame> stack;
    if (auto e = enter_node(w, stack, start, &props, flags, 0, SIZE_MAX, start_is_frame_root, false)) {
        return e;
    }
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.next >= f.items.size()) {
            pop_frame(w, stack);
            continue;
        }
        if (w.counter >= w.max_nodes) {
            w.add_note(texts::kNoteMaxNodes);
            pop_frame(w, stack);
            continue;
        }
        if (std::chrono::steady_clock::now() >= w.deadline) {
            w.add_note(texts::kNoteTimeBudget);
            pop_frame(w, stack);
            continue;
        }
        size_t i = f.next++;
        if (f.items[i] && (f.ahead.empty() || !f.ahead[i])) {
            read_ahead(w, f, i);
        }
        w.path.push_back(i);
        size_t depth_before = stack.size();
        ChildItem item = std::move(f.items[i]);
        const size_t parent_entry = f.entry;
        const uint32_t child_depth = f.depth + 1;
        const ParentFlags child_flags = f.child_flags;
        std::optional<ProviderError> failure;
        if (!item) {
            failure = std::move(item).error();
        } else {
            std::optional<NodeRead> ahead;
            if (!f.ahead.empty()) ahead = std::move(f.ahead[i]);
            failure = enter_node(w, stack, *item, nullptr, child_flags, child_depth,
                                 parent_entry, false, true, std::move(ahead));
        }
        if (failure) {
            if (auto fatal = w.absorb(std::move(*failure))) return fatal;
        }
        // The child's own frame keeps its path step until it is done.
        if (stack.size() == depth_before) w.path.pop_back();
    }
    return std::nullopt;
}

std::vector<std::string> filter_notes(const ReadParams& params) {
    std::vector<std::string> filters;
    if (params.root) filters.push_back("root=" + *params.root);
    if (!params.include_value) filters.emplace_back("includeValue=false");
    if (!params.include_state) filters.emplace_back("includeState=false");
    return filters;
}

}  // namespace

FrameTree empty_frame_tree(int64_t target_id, const ReadParams& params) {
    FrameTree tree;
    tree.window = target_id;
    tree.captured_at = backend::now_unix_ms();
    tree.completeness.filtered_by = filter_notes(params);
    return tree;
}

ProviderResult<FrameTree> walk_frame_tree(const BusConnection::Ptr& conn, const ObjectRef& frame,
                                          const std::vector<PopupFrame>& popups, int64_t target_id,
                                          const ReadParams& params, const wire::ReadLimits& limits,
                                          WalkFlags flags) {
    FrameTree tree;
    tree.window = target_id;
    tree.captured_at = backend::now_unix_ms();

    ObjectRef start = frame;
    NodeProps start_props;
    ParentFlags start_flags = 0;
    bool start_is_root = true;
    std::vector<uint64_t> start_path;
    // Learning what the application offers travels with the start node's read.
    AppSetup setup = begin_app_setup(conn, frame.bus_name);
    if (params.root) {
        auto resolved = resolve_ref(conn, frame, popups, *params.root, flags);
        if (!resolved) return wire::err(std::move(resolved).error());
        start = resolved->object;
        start_props = std::move(resolved->props);
        start_flags = resolved->parent_flags;
        start_path = resolved->path;
        start_is_root = start_path.empty();
    } else {
        auto props = read_node_props(conn, frame, flags);
        if (!props) return wire::err(std::move(props).error());
        start_props = std::move(*props);
    }
    finish_app_setup(conn, setup);

    WalkState w{conn, flags, limits.max_nodes, limits.max_depth,
                backend::deadline_after(limits.time_budget_ms), popups, {}, {}, {}, {}, 0,
                start_path};
    if (auto failure = walk(w, start, start_props, start_flags, start_is_root)) {
        return wire::err(std::move(*failure));
    }
    for (size_t i = 0; i < w.entries.size(); ++i) {
        if (w.parents[i] != SIZE_MAX) w.entries[i].parent_ref = w.entries[w.parents[i]].ref;
    }
    StateSet frame_state = start_props.state;
    if (!start_is_root) {
        auto proxy = accessible_proxy(conn, frame);
        if (!proxy) return wire::err(std::move(proxy).error());
        auto state = map_dbus_error(get_state(*proxy), texts::kStepFrameState);
        if (!state) return wire::err(std::move(state).error());
        frame_state = *state;
    }
    tree.window_enabled = frame_state.has(State::Enabled) || frame_state.has(State::Sensitive);
    tree.window_covered = start_is_root && start_props.state.has(State::Iconified);
    if (!start_is_root && !w.entries.empty()) tree.scope = w.entries.front().ref;
    // A whole window read shows the application's longest child list.
    if (!params.root && w.notes.empty()) ask_direct_address(conn, frame.bus_name, w.longest_child_list);
    tree.completeness.truncated_by = std::move(w.notes);
    tree.completeness.filtered_by = filter_notes(params);
    tree.completeness.visited = w.counter;
    tree.completeness.complete = tree.completeness.truncated_by.empty();
    tree.node_count = static_cast<uint32_t>(w.entries.size());
    tree.nodes = std::move(w.entries);
    return tree;
}

}  // namespace linux_backend

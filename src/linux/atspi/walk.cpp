// The tree walk: depth first, with an explicit stack so that no tree can
// exhaust the thread's stack, and with the limits tested before each child.
#include "linux/atspi/walk.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <deque>
#include <unordered_map>
#include <unordered_set>

#include "backend/deadline.h"
#include "backend/wall_clock.h"
#include "linux/atspi/app_facts.h"
#include "linux/atspi/atspi_texts.h"
#include "linux/atspi/child_list.h"
#include "linux/atspi/node_entry.h"
#include "linux/atspi/refs.h"
#include "linux/atspi/visible_cells.h"

namespace linux_backend {
namespace {

using Clock = std::chrono::steady_clock;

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
    // The sum of the squares of the child lists' lengths: what GTK's first
    // answer about an application's own address costs it grows with this
    // (0.2 s for one list of 1,500, 1 s for six).
    double list_squares = 0;
    // The pace of node reads so far, which sizes the read-ahead: the time
    // since the walk began, less the waits for long child lists, plus the
    // start node's read.
    Clock::time_point began = Clock::now();
    Clock::duration list_waits{};
    Clock::duration start_read{};
    // Nodes read ahead of the walk, and for each the node whose child list
    // named it (in the order they were added: a node's own children always
    // come after it).
    NodeReads ahead{conn, flags};
    struct AheadNode {
        ObjectRef object;
        std::string parent;  // its parent's frame key
    };
    std::vector<AheadNode> ahead_nodes{};

    // Applications that left the bus during the walk. A unique name is never
    // given again, so every later call to one fails as gone: their nodes are
    // passed over as vanished without asking.
    std::vector<std::string> departed{};

    void add_note(std::string_view note) {
        if (std::find(notes.begin(), notes.end(), note) == notes.end()) notes.emplace_back(note);
    }
    // A vanished node is a note; anything else ends the read. `app` is the
    // application that was asked.
    std::optional<ProviderError> absorb(ProviderError e, const std::string& app = {}) {
        if (e.is_gone()) {
            add_note(texts::kNoteNodeUnavailable);
            if (e.target_lost && !app.empty() && !has_departed(app)) departed.push_back(app);
            return std::nullopt;
        }
        return e;
    }
    bool has_departed(const std::string& app) const {
        return std::find(departed.begin(), departed.end(), app) != departed.end();
    }
    size_t room() const { return max_nodes > counter ? max_nodes - counter : 0; }

    // What each entry's ref needs for its evidence, by entry.
    std::vector<ReadNode> looks{};
};

// Nodes read together ahead of the walk. Reading ahead changes when the
// calls go out, never what the walk records: results are used in walk order,
// and a node the walk skips is simply not used. The nodes read ahead are the
// ones the walk meets next as far as the child lists known so far tell, down
// into the children of nodes read ahead already, so that the application
// always has calls to answer, even where each node has few children. The
// application answers the calls in turn, so they are as many as it answers
// in about kAheadUs, and never more than fit before the deadline: a read
// then ends within about one node's reads of its time budget.
inline constexpr size_t kReadAhead = 48;
inline constexpr double kAheadUs = 10000;

size_t ahead_limit(const WalkState& w) {
    const Clock::time_point now = Clock::now();
    const double spent_us =
        std::chrono::duration<double, std::micro>(now - w.began - w.list_waits + w.start_read).count();
    const double per_node_us = std::max(spent_us / double(std::max<uint32_t>(w.counter, 1)), 1.0);
    double n = kAheadUs / per_node_us;
    const double left_us = std::chrono::duration<double, std::micro>(w.deadline - now).count();
    n = std::min(n, left_us / per_node_us + 1);
    if (!(n >= 1)) return 1;
    return std::min(static_cast<size_t>(n), kReadAhead);
}

// A node whose children are being walked.
struct Frame {
    size_t entry;
    uint32_t depth;
    ChildList children;
    ParentFlags child_flags;
    bool owns_path_step;
    std::string key;  // the node's frame key
    std::string app;  // the node's application
    size_t next = 0;
};

// Follows the walk's order over what is known of it, from a given position
// on, and sends the reads of the nodes met that are not read yet: it keeps
// at most `limit` reads not done, and looks no further than the node limit
// can still take, nor past kLookFactor times `limit` nodes. A node whose
// read is not done ends the look down its branch: its children are not
// known yet. Done reads wait for the walk without holding anything of the
// application's.
inline constexpr size_t kLookFactor = 4;

class Lookahead {
public:
    Lookahead(WalkState& w, size_t limit) : w_(w), left_(std::min(kLookFactor * limit, w.room())), cap_(limit) {}

    bool full() const { return left_ == 0 || w_.ahead.in_flight() >= cap_; }

    void meet(const ChildItem& item, uint32_t depth, const std::string& parent) {
        // Every entry looked at counts, so that a long run of entries that
        // cost no read (failed ones, those of an application that left)
        // does not make each step of the walk look through all of them.
        --left_;
        if (!item || w_.has_departed(item->bus_name)) return;
        if (!w_.ahead.contains(*item)) {
            std::string key = frame_key(*item);
            if (key.empty() || w_.visited.count(key) > 0) return;
            w_.ahead.add(NodeRequest{*item, depth < w_.max_depth});
            w_.ahead_nodes.push_back(WalkState::AheadNode{*item, parent});
            return;
        }
        const std::vector<ChildItem>* children = w_.ahead.children_of(*item);
        if (children == nullptr || depth >= w_.max_depth) return;
        const std::string key = frame_key(*item);
        for (const ChildItem& child : *children) {
            if (full()) return;
            meet(child, depth + 1, key);
        }
    }

private:
    WalkState& w_;
    size_t left_;  // nodes still to look at
    size_t cap_;
};

// Keeps the nodes that follow position `i` of the top frame read ahead:
// the rest of its list, then the rest of each list below it on the stack.
void read_ahead(WalkState& w, std::vector<Frame>& stack, size_t i) {
    const size_t limit = ahead_limit(w);
    if (w.ahead.in_flight() >= limit) return;
    Lookahead look(w, limit);
    for (size_t s = stack.size(); s-- > 0 && !look.full();) {
        Frame& f = stack[s];
        size_t j = s + 1 == stack.size() ? i : f.next;
        for (; j < f.children.ready_end() && !look.full(); ++j) look.meet(f.children.at(j), f.depth + 1, f.key);
        // What follows a list not known to its end is not known either.
        if (f.children.may_have(j)) return;
    }
}

// The read of `object` if it was read ahead.
std::optional<NodeRead> take_ahead(WalkState& w, const ObjectRef& object) {
    if (!w.ahead.contains(object)) return std::nullopt;
    auto it = std::find_if(w.ahead_nodes.begin(), w.ahead_nodes.end(),
                           [&](const WalkState::AheadNode& n) { return n.object == object; });
    if (it != w.ahead_nodes.end()) w.ahead_nodes.erase(it);
    return w.ahead.take(object);
}

// A node that was not read ahead, read now among those that were: taking it
// takes care of the reads sent before it, which would otherwise wait,
// counted in flight, for the walk to reach them.
NodeRead read_now(WalkState& w, const ObjectRef& object, bool with_children) {
    w.ahead.add(NodeRequest{object, with_children});
    return w.ahead.take(object);
}

// Nodes read ahead from the list of a node the walk leaves before its end
// (a list that failed) will not be met: their reads, and those of their
// own children, are dropped.
void drop_ahead_under(WalkState& w, const std::string& key) {
    auto named_here = [&](const WalkState::AheadNode& n) { return n.parent == key; };
    if (std::none_of(w.ahead_nodes.begin(), w.ahead_nodes.end(), named_here)) return;
    std::vector<std::string> gone{key};
    std::vector<WalkState::AheadNode> kept;
    for (WalkState::AheadNode& n : w.ahead_nodes) {
        if (std::find(gone.begin(), gone.end(), n.parent) != gone.end()) {
            gone.push_back(frame_key(n.object));
            w.ahead.drop(n.object);
        } else {
            kept.push_back(std::move(n));
        }
    }
    w.ahead_nodes = std::move(kept);
}

// Forgets the read of `object` made ahead, and those of its children.
void forget_ahead(WalkState& w, const ObjectRef& object) {
    auto it = std::find_if(w.ahead_nodes.begin(), w.ahead_nodes.end(),
                           [&](const WalkState::AheadNode& n) { return n.object == object; });
    if (it == w.ahead_nodes.end()) return;
    w.ahead_nodes.erase(it);
    w.ahead.drop(object);
    drop_ahead_under(w, frame_key(object));
}

// The cells in view of a table or list of `count` children, too long for
// the read's room (a spreadsheet) and read where the user sees it, so that
// the read goes on past it; none when it fits or cannot tell its view.
ProviderResult<std::optional<ChildList>> in_view_children(WalkState& w, const ObjectRef& object,
                                                          const NodeProps& props, size_t count) {
    if (count <= w.room() || !reads_visible_cells(props) || Clock::now() >= w.deadline) {
        return std::optional<ChildList>{};
    }
    auto cells = visible_cells(w.conn, object, *props.rect, w.room(), w.deadline);
    if (!cells) return wire::err(std::move(cells).error());
    if (!*cells) return std::optional<ChildList>{};
    w.add_note(texts::kNoteOffscreenChildren);
    return std::optional<ChildList>{std::in_place, std::move((*cells)->items), std::move((*cells)->indices)};
}

// The child list of a node being entered: what its read brought along, a
// list to ask for as the walk goes when its length is known, else the whole
// list in one call; the cells in view instead of either when it is too long.
ProviderResult<ChildList> open_children(WalkState& w, const ObjectRef& object, const NodeProps& props,
                                        NodeRead& read, bool is_frame_root) {
    std::optional<ChildList> list;
    if (read.children) {
        if (!*read.children) return wire::err(std::move(*read.children).error());
        list.emplace(std::move(**read.children));
        auto in_view = in_view_children(w, object, props, list->length());
        if (!in_view) return wire::err(std::move(in_view).error());
        if (*in_view) list = std::move(*in_view);
    } else {
        std::optional<int32_t> count = read.child_count;
        if (!count) {
            auto told = told_child_count(w.conn, object);
            if (!told) return wire::err(std::move(told).error());
            count = *told;
        }
        if (count) {
            auto in_view = in_view_children(w, object, props, size_t(std::max(*count, 0)));
            if (!in_view) return wire::err(std::move(in_view).error());
            if (*in_view) list = std::move(*in_view);
        }
        if (!list && count) {
            list.emplace(w.conn, object, *count);
        } else if (!list) {
            const Clock::time_point asked = Clock::now();
            auto items = get_children(w.conn, object);
            w.list_waits += Clock::now() - asked;
            if (!items) return wire::err(std::move(items).error());
            list.emplace(std::move(*items));
        }
    }
    if (is_frame_root) {
        std::vector<ChildItem> extra;
        for (const PopupFrame& p : w.popups) extra.emplace_back(ObjectRef{p.bus_name, p.path});
        list->append_after(std::move(extra));
    }
    return std::move(*list);
}

// Appends a read node's entry and, when its children are to be walked,
// pushes its frame. A failure is returned unabsorbed.
std::optional<ProviderError> enter_node(WalkState& w, std::vector<Frame>& stack, const ObjectRef& object,
                                        NodeRead read, ParentFlags parent_flags, uint32_t depth,
                                        size_t parent_entry, bool is_frame_root, bool owns_path_step) {
    if (!read.props) return std::move(read.props).error();
    const NodeProps& props = *read.props;
    wire::NodeEntry entry = build_node_entry(props, parent_flags, w.path, frame_key(object), w.flags);
    ReadNode look;
    look.parent = parent_entry;
    look.index = w.path.empty() ? 0 : w.path.back();
    look.records_evidence = records_evidence(props, parent_flags);
    // An item may be made afresh without saying so (Swing's tree nodes): only
    // a node that records no evidence counts as keeping its object.
    look.keeps_object = !look.records_evidence;
    look.expands = props.state.has(State::Expandable);
    look.look = NodeLook{entry.role, props.name};
    if (look.records_evidence) look.text = props.text;
    look.key = frame_key(object);
    w.looks.push_back(std::move(look));
    entry.depth = depth;
    ++w.counter;
    size_t index = w.entries.size();
    w.entries.push_back(std::move(entry));
    w.parents.push_back(parent_entry);

    if (depth >= w.max_depth) {
        w.add_note(texts::kNoteMaxDepth);
        return std::nullopt;
    }
    auto children = open_children(w, object, props, read, is_frame_root);
    if (!children) return w.absorb(std::move(children).error(), object.bus_name);
    w.list_squares += double(children->length()) * double(children->length());
    ParentFlags child_flags = child_parent_flags(props, parent_flags);
    if (makes_children_afresh(w.conn, object)) child_flags |= kParentMakesObjectsAfresh;
    stack.push_back(Frame{index, depth, std::move(*children), child_flags, owns_path_step, frame_key(object),
                          object.bus_name, 0});
    return std::nullopt;
}

void pop_frame(WalkState& w, std::vector<Frame>& stack) {
    if (stack.back().owns_path_step) w.path.pop_back();
    drop_ahead_under(w, stack.back().key);
    stack.pop_back();
}

// Walks from the start node; a failure that is not absorbed ends the read,
// and whatever is still in flight is dropped with the frames.
std::optional<ProviderError> walk(WalkState& w, const ObjectRef& start, NodeRead start_read,
                                  ParentFlags flags, bool start_is_frame_root) {
    std::vector<Frame> stack;
    w.visited.insert(frame_key(start));
    if (auto e = enter_node(w, stack, start, std::move(start_read), flags, 0, SIZE_MAX, start_is_frame_root,
                            false)) {
        return e;
    }
    while (!stack.empty()) {
        Frame& f = stack.back();
        const size_t i = f.next;
        if (!f.children.may_have(i)) {
            pop_frame(w, stack);
            continue;
        }
        if (w.counter >= w.max_nodes) {
            w.add_note(texts::kNoteMaxNodes);
            pop_frame(w, stack);
            continue;
        }
        if (Clock::now() >= w.deadline) {
            w.add_note(texts::kNoteTimeBudget);
            pop_frame(w, stack);
            continue;
        }
        const Clock::duration waited = f.children.waited();
        auto reached = f.children.reach(i, w.room(), w.deadline);
        w.list_waits += f.children.waited() - waited;
        if (!reached || !*reached) {
            std::optional<ProviderError> failure;
            if (!reached) failure = w.absorb(std::move(reached).error(), f.app);
            pop_frame(w, stack);
            if (failure) return failure;
            continue;
        }
        f.next = i + 1;
        read_ahead(w, stack, i);
        ChildItem item = f.children.take(i);
        // A node of an application that left would fail as gone if asked:
        // the note is there already, and its reads ahead go.
        const bool departed = item && w.has_departed(item->bus_name);
        if (departed) forget_ahead(w, *item);
        std::optional<NodeRead> read;
        if (item && !departed) read = take_ahead(w, *item);
        w.path.push_back(f.children.index_of(i));
        size_t depth_before = stack.size();
        const size_t parent_entry = f.entry;
        const uint32_t child_depth = f.depth + 1;
        const ParentFlags child_flags = f.child_flags;
        std::optional<ProviderError> failure;
        std::string app;
        if (!item) {
            failure = std::move(item).error();
        } else if (std::string key = frame_key(*item);
                   !departed && (key.empty() || w.visited.insert(std::move(key)).second)) {
            app = item->bus_name;
            // A node already met (an application that lists an ancestor
            // again) is skipped.
            if (!read) read = read_now(w, *item, child_depth < w.max_depth);
            failure = enter_node(w, stack, *item, std::move(*read), child_flags, child_depth, parent_entry, false,
                                 true);
        }
        if (failure) {
            if (auto fatal = w.absorb(std::move(*failure), app)) return fatal;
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
    NodeRead start_read;
    ParentFlags start_flags = 0;
    bool start_is_root = true;
    std::vector<uint64_t> start_path;
    // Learning what the application offers travels with the start node's read.
    AppSetup setup = begin_app_setup(conn, frame.bus_name);
    const Clock::time_point start_began = Clock::now();
    if (params.root) {
        auto resolved = resolve_ref(conn, frame, popups, *params.root, flags);
        if (!resolved) return wire::err(std::move(resolved).error());
        start = resolved->object;
        start_read.props = std::move(resolved->props);
        start_flags = resolved->parent_flags;
        start_path = resolved->path;
        start_is_root = start_path.empty();
    } else {
        start_read = read_node(conn, frame, flags, false);
        if (!start_read.props) return wire::err(std::move(start_read.props).error());
    }
    const Clock::duration start_took = Clock::now() - start_began;
    finish_app_setup(conn, setup);
    const NodeProps start_props = *start_read.props;

    WalkState w{conn, flags, limits.max_nodes, limits.max_depth,
                backend::deadline_after(limits.time_budget_ms), popups, {}, {}, {}, {}, 0,
                start_path};
    w.start_read = start_took;
    if (auto failure = walk(w, start, std::move(start_read), start_flags, start_is_root)) {
        return wire::err(std::move(*failure));
    }
    std::vector<std::optional<std::string>> evidence = evidence_of_read(w.looks);
    // The start of a read from a ref has no siblings read: it keeps the
    // evidence that ref recorded.
    if (params.root && !evidence.empty() && w.looks.front().records_evidence) {
        if (auto given = parse_ref(*params.root)) evidence.front() = given->evidence;
    }
    for (size_t i = 0; i < w.entries.size(); ++i) {
        if (!evidence[i]) continue;
        std::string& ref = w.entries[i].ref;
        ref.insert(ref.find('#'), std::string(1, kEvidenceSeparator) + *evidence[i]);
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
    // A whole window read shows what the application's child lists come to:
    // as much as one list of this length.
    if (!params.root && w.notes.empty()) {
        ask_direct_address(conn, frame.bus_name, static_cast<size_t>(std::sqrt(w.list_squares)));
    }
    tree.completeness.truncated_by = std::move(w.notes);
    tree.completeness.filtered_by = filter_notes(params);
    tree.completeness.visited = w.counter;
    tree.completeness.complete = tree.completeness.truncated_by.empty();
    tree.node_count = static_cast<uint32_t>(w.entries.size());
    tree.nodes = std::move(w.entries);
    return tree;
}

}  // namespace linux_backend

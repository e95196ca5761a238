// The JSON text of reply and notification lines, with their fixed key orders.
#include "wire/reply_encode.h"

namespace wire {
namespace {

void string_array(JsonWriter& w, const std::vector<std::string>& items) {
    w.begin_array();
    for (const std::string& s : items) w.string(s);
    w.end_array();
}

void encode_popup(JsonWriter& w, const Popup& p) {
    w.begin_object();
    w.key("window");
    w.integer(p.window);
    w.key("title");
    w.string(p.title);
    w.key("screen");
    encode_screen_rect(w, p.screen);
    w.end_object();
}

void encode_node(JsonWriter& w, const NodeEntry& n) {
    w.begin_object();
    w.key("ref");
    w.string(n.ref);
    if (n.parent_ref) {
        w.key("parentRef");
        w.string(*n.parent_ref);
    }
    w.key("depth");
    w.unsigned_integer(n.depth);
    w.key("role");
    w.string(n.role);
    w.key("name");
    w.string(n.name);
    w.key("automationId");
    w.string(n.automation_id);
    if (n.value) {
        w.key("value");
        w.string(*n.value);
    }
    w.key("enabled");
    w.boolean(n.enabled);
    w.key("offscreen");
    w.boolean(n.offscreen);
    if (n.focused) {
        w.key("focused");
        w.boolean(true);
    }
    if (n.rect) {
        w.key("rect");
        encode_screen_rect(w, *n.rect);
    }
    w.key("actions");
    w.begin_array();
    for (const ActionInfo& a : n.actions) {
        w.begin_object();
        w.key("action");
        w.string(a.action);
        w.key("delivery");
        string_array(w, a.delivery);
        if (a.unavailable) {
            w.key("unavailable");
            w.string(*a.unavailable);
        }
        w.end_object();
    }
    w.end_array();
    if (n.range) {
        w.key("range");
        w.begin_object();
        w.key("value");
        w.number(n.range->value);
        w.key("min");
        w.number(n.range->min);
        w.key("max");
        w.number(n.range->max);
        if (n.range->small_change) {
            w.key("smallChange");
            w.number(*n.range->small_change);
        }
        if (n.range->large_change) {
            w.key("largeChange");
            w.number(*n.range->large_change);
        }
        w.end_object();
    }
    if (n.toggle) {
        w.key("toggle");
        w.string(*n.toggle);
    }
    if (n.expand) {
        w.key("expand");
        w.string(*n.expand);
    }
    if (n.selected) {
        w.key("selected");
        w.boolean(*n.selected);
    }
    if (n.selection) {
        w.key("selection");
        w.begin_object();
        w.key("multiple");
        w.boolean(n.selection->multiple);
        w.key("required");
        w.boolean(n.selection->required);
        if (!n.selection->selected.empty()) {
            w.key("selected");
            string_array(w, n.selection->selected);
        }
        if (n.selection->truncated) {
            w.key("truncated");
            w.boolean(true);
        }
        w.end_object();
    }
    if (n.scroll) {
        w.key("scroll");
        w.begin_object();
        if (n.scroll->horizontal) {
            w.key("horizontal");
            w.number(*n.scroll->horizontal);
        }
        if (n.scroll->vertical) {
            w.key("vertical");
            w.number(*n.scroll->vertical);
        }
        w.end_object();
    }
    if (n.text) {
        w.key("text");
        w.boolean(true);
    }
    if (n.weak_identity) {
        w.key("weakIdentity");
        w.boolean(true);
    }
    w.end_object();
}

// The keys of a "tree" observation from "window" to "nodes".
void encode_tree_keys(JsonWriter& w, const TreeObservation& t) {
    w.key("window");
    w.integer(t.window);
    w.key("capturedAt");
    w.integer(t.captured_at);
    if (t.scope) {
        w.key("scope");
        w.string(*t.scope);
    }
    w.key("windowEnabled");
    w.boolean(t.window_enabled);
    w.key("windowCovered");
    w.boolean(t.window_covered);
    w.key("completeness");
    encode_completeness(w, t.completeness);
    w.key("nodeCount");
    w.unsigned_integer(t.node_count);
    w.key("nodes");
    encode_tree_nodes(w, t.nodes);
}

struct ObservationEncoder {
    JsonWriter& w;

    void operator()(const ReadyObservation& o) {
        w.key("kind");
        w.string("ready");
        w.key("backend");
        w.string(o.backend);
        w.key("hostId");
        w.string(o.host_id);
        w.key("hostEpoch");
        w.unsigned_integer(o.host_epoch);
        w.key("connectionTimeoutMs");
        w.unsigned_integer(o.connection_timeout_ms);
        w.key("transactionTimeoutMs");
        w.unsigned_integer(o.transaction_timeout_ms);
        w.key("access");
        encode_access_state(w, o.access);
    }
    void operator()(const CancelRegisteredObservation& o) {
        w.key("kind");
        w.string("cancel_registered");
        w.key("target");
        w.string(o.target);
    }
    void operator()(const ConnectionBoundObservation& o) {
        w.key("kind");
        w.string("connection_bound");
        w.key("connectionEpoch");
        w.unsigned_integer(o.connection_epoch);
    }
    void operator()(const WindowsObservation& o) {
        w.key("kind");
        w.string("windows");
        w.key("capturedAt");
        w.integer(o.captured_at);
        w.key("windows");
        w.begin_array();
        for (const WindowEntry& e : o.windows) {
            w.begin_object();
            w.key("window");
            w.integer(e.window);
            w.key("pid");
            w.unsigned_integer(e.pid);
            w.key("title");
            w.string(e.title);
            w.key("className");
            w.string(e.class_name);
            w.end_object();
        }
        w.end_array();
    }
    void operator()(const TreeObservation& o) {
        w.key("kind");
        w.string("tree");
        encode_tree_keys(w, o);
    }
    void operator()(const WaitObservation& o) {
        w.key("kind");
        w.string("wait");
        w.key("found");
        w.boolean(o.found);
        if (o.reason) {
            w.key("reason");
            w.string(*o.reason);
        }
        encode_tree_keys(w, o.tree);
    }
    void operator()(const ImageObservation& o) {
        w.key("kind");
        w.string("image");
        w.key("window");
        w.integer(o.window);
        w.key("capturedAt");
        w.integer(o.captured_at);
        w.key("source");
        w.string(o.source);
        w.key("geometry");
        w.begin_object();
        w.key("imageWidth");
        w.unsigned_integer(o.geometry.image_width);
        w.key("imageHeight");
        w.unsigned_integer(o.geometry.image_height);
        w.key("screen");
        encode_screen_rect(w, o.geometry.screen);
        w.key("dpi");
        w.unsigned_integer(o.geometry.dpi);
        w.key("generation");
        w.string(o.geometry.generation);
        w.key("popups");
        w.begin_array();
        for (const Popup& p : o.geometry.popups) encode_popup(w, p);
        w.end_array();
        w.end_object();
        w.key("mime");
        w.string(o.mime);
        w.key("bytes");
        w.string(o.bytes);
    }
    void operator()(const TextObservation& o) {
        w.key("kind");
        w.string("text");
        w.key("window");
        w.integer(o.window);
        w.key("capturedAt");
        w.integer(o.captured_at);
        w.key("scope");
        w.string(o.scope);
        w.key("text");
        w.string(o.text);
        w.key("truncated");
        w.boolean(o.truncated);
        w.key("selectionSupport");
        w.string(o.selection_support);
        w.key("selection");
        w.begin_array();
        for (const TextSelection& s : o.selection) {
            w.begin_object();
            w.key("start");
            w.unsigned_integer(s.start);
            w.key("text");
            w.string(s.text);
            w.key("truncated");
            w.boolean(s.truncated);
            w.end_object();
        }
        w.end_array();
    }
};

}  // namespace

std::string_view dispatch_name(Dispatch d) {
    switch (d) {
        case Dispatch::NotDispatched: return "not_dispatched";
        case Dispatch::Submitted: return "submitted";
        case Dispatch::Unknown: return "unknown";
    }
    return "unknown";
}

std::string_view access_kind_name(AccessKind k) {
    switch (k) {
        case AccessKind::Accessibility: return "accessibility";
        case AccessKind::ScreenRecording: return "screen_recording";
        case AccessKind::AccessibilityBus: return "accessibility_bus";
    }
    return "accessibility";
}

void encode_screen_rect(JsonWriter& w, const ScreenRect& r) {
    w.begin_object();
    w.key("x");
    w.integer(r.x);
    w.key("y");
    w.integer(r.y);
    w.key("width");
    w.integer(r.width);
    w.key("height");
    w.integer(r.height);
    w.end_object();
}

void encode_access_state(JsonWriter& w, const AccessState& state) {
    w.begin_object();
    w.key("authorized");
    w.boolean(state.authorized);
    w.key("missing");
    w.begin_array();
    for (AccessKind k : state.missing) w.string(access_kind_name(k));
    w.end_array();
    w.end_object();
}

void encode_completeness(JsonWriter& w, const Completeness& c) {
    w.begin_object();
    w.key("complete");
    w.boolean(c.complete);
    w.key("truncatedBy");
    string_array(w, c.truncated_by);
    w.key("filteredBy");
    string_array(w, c.filtered_by);
    w.key("visited");
    w.unsigned_integer(c.visited);
    w.end_object();
}

void encode_tree_nodes(JsonWriter& w, const std::vector<NodeEntry>& nodes) {
    w.begin_array();
    for (const NodeEntry& n : nodes) encode_node(w, n);
    w.end_array();
}

// A first guess at the line's size, so that large replies grow rarely.
size_t estimated_size(const Reply& reply) {
    if (!reply.observation) return 128;
    if (auto* t = std::get_if<TreeObservation>(&*reply.observation)) return 512 + t->nodes.size() * 320;
    if (auto* w = std::get_if<WaitObservation>(&*reply.observation)) {
        return 512 + w->tree.nodes.size() * 320;
    }
    if (auto* i = std::get_if<ImageObservation>(&*reply.observation)) return 1024 + i->bytes.size();
    return 512;
}

std::string encode_reply(const Reply& reply) {
    JsonWriter w(estimated_size(reply));
    w.begin_object();
    w.key("id");
    w.string(reply.id);
    w.key("dispatch");
    w.string(dispatch_name(reply.dispatch));
    if (reply.reason) {
        w.key("reason");
        w.string(*reply.reason);
    }
    if (reply.observation) {
        w.key("observation");
        w.begin_object();
        std::visit(ObservationEncoder{w}, *reply.observation);
        w.end_object();
    }
    if (reply.observation_error) {
        w.key("observationError");
        w.string(*reply.observation_error);
    }
    if (reply.blocking) {
        w.key("blocking");
        w.begin_array();
        for (const BlockingWindow& b : *reply.blocking) {
            w.begin_object();
            w.key("window");
            w.integer(b.window);
            w.key("pid");
            w.unsigned_integer(b.pid);
            w.key("title");
            w.string(b.title);
            w.key("className");
            w.string(b.class_name);
            w.key("appeared");
            w.boolean(b.appeared);
            w.end_object();
        }
        w.end_array();
    }
    if (reply.foreground) {
        w.key("foreground");
        w.boolean(true);
    }
    w.end_object();
    return w.take();
}

std::string encode_input_notice(const HeldInputReport& report) {
    JsonWriter w;
    w.begin_object();
    w.key("input");
    w.begin_object();
    w.key("buttons");
    string_array(w, report.buttons);
    w.key("keys");
    string_array(w, report.keys);
    w.end_object();
    w.end_object();
    return w.take();
}

std::string encode_access_notice(const AccessState& state) {
    JsonWriter w;
    w.begin_object();
    w.key("access");
    encode_access_state(w, state);
    w.end_object();
    return w.take();
}

}  // namespace wire

// Wire benchmark: request lines decoded per second, and the time to encode a
// "tree" observation of 10,000 nodes with our writer and with
// nlohmann::ordered_json::dump as the peer.
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <string>

#include "wire/reply_encode.h"
#include "wire/request_line.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

wire::TreeObservation make_tree(size_t count) {
    wire::TreeObservation tree;
    tree.window = 4194313;
    tree.captured_at = 1765540000000;
    tree.window_enabled = true;
    tree.completeness.visited = static_cast<uint32_t>(count);
    tree.node_count = static_cast<uint32_t>(count);
    for (size_t i = 0; i < count; ++i) {
        wire::NodeEntry n;
        n.ref = "0." + std::to_string(i % 40) + "." + std::to_string(i) +
                "|list item:row-" + std::to_string(i) + "|:1.42|/org/a11y/atspi/accessible/" +
                std::to_string(1000 + i);
        if (i > 0) n.parent_ref = "0." + std::to_string(i % 40) + "|list:rows|:1.42|/org/a11y/atspi/accessible/9";
        n.depth = static_cast<uint32_t>(2 + i % 6);
        n.role = i % 7 == 0 ? "push button" : "list item";
        n.name = "Row " + std::to_string(i) + " — “quoted” \"name\"";
        n.automation_id = i % 3 == 0 ? "row-" + std::to_string(i) : "";
        if (i % 5 == 0) n.value = "value\t" + std::to_string(i);
        n.enabled = true;
        n.offscreen = i % 11 == 0;
        n.focused = i == 17;
        n.rect = wire::ScreenRect{static_cast<int32_t>(10 + i % 300), static_cast<int32_t>(20 + i),
                                   200, 24};
        n.actions.push_back({"invoke", {"background"}, std::nullopt});
        n.actions.push_back({"click", {"foreground"}, std::nullopt});
        if (i % 9 == 0) {
            n.range = wire::RangeInfo{static_cast<double>(i) / 7.0, 0.0, 100.0, 0.5, std::nullopt};
        }
        if (i % 4 == 0) n.selected = i % 8 == 0;
        n.text = i % 13 == 0;
        tree.nodes.push_back(std::move(n));
    }
    return tree;
}

void put_rect(nlohmann::ordered_json& j, const wire::ScreenRect& r) {
    j = {{"x", r.x}, {"y", r.y}, {"width", r.width}, {"height", r.height}};
}

// The same reply built as an ordered_json value (building not timed).
nlohmann::ordered_json peer_value(const wire::TreeObservation& t) {
    using oj = nlohmann::ordered_json;
    oj obs;
    obs["kind"] = "tree";
    obs["window"] = t.window;
    obs["capturedAt"] = t.captured_at;
    obs["windowEnabled"] = t.window_enabled;
    obs["windowCovered"] = t.window_covered;
    obs["completeness"] = {{"complete", true}, {"truncatedBy", oj::array()},
                           {"filteredBy", oj::array()}, {"visited", t.completeness.visited}};
    obs["nodeCount"] = t.node_count;
    oj nodes = oj::array();
    for (const wire::NodeEntry& n : t.nodes) {
        oj j;
        j["ref"] = n.ref;
        if (n.parent_ref) j["parentRef"] = *n.parent_ref;
        j["depth"] = n.depth;
        j["role"] = n.role;
        j["name"] = n.name;
        j["automationId"] = n.automation_id;
        if (n.value) j["value"] = *n.value;
        j["enabled"] = n.enabled;
        j["offscreen"] = n.offscreen;
        if (n.focused) j["focused"] = true;
        if (n.rect) put_rect(j["rect"], *n.rect);
        oj actions = oj::array();
        for (const auto& a : n.actions) actions.push_back({{"action", a.action}, {"delivery", a.delivery}});
        j["actions"] = actions;
        if (n.range) {
            j["range"] = {{"value", n.range->value}, {"min", n.range->min}, {"max", n.range->max}};
            if (n.range->small_change) j["range"]["smallChange"] = *n.range->small_change;
        }
        if (n.selected) j["selected"] = *n.selected;
        if (n.text) j["text"] = true;
        nodes.push_back(std::move(j));
    }
    obs["nodes"] = std::move(nodes);
    oj reply;
    reply["id"] = "req-1";
    reply["dispatch"] = "not_dispatched";
    reply["observation"] = std::move(obs);
    return reply;
}

}  // namespace

int main() {
    const std::string act_line =
        R"({"id":"req-000123","hostId":"host-1","hostEpoch":3,"connectionEpoch":7,"deadline":1765540000000,)"
        R"("foreground":true,"op":"act","params":{"window":4194313,"ref":"0.2.1.4|push button:ok-button|:1.42|/org/a11y/atspi/accessible/17",)"
        R"("expectGeneration":"10,20,800,600@96#3","action":{"kind":"click","button":"left","count":1},)"
        R"("maxNodes":2000,"maxDepth":64,"timeBudgetMs":1500}})";

    wire::json::Document doc;
    const size_t lines = 400000;
    size_t decoded = 0;
    auto t0 = Clock::now();
    for (size_t i = 0; i < lines; ++i) {
        wire::LineOutcome out = wire::process_request_line(act_line, doc);
        decoded += std::holds_alternative<wire::Request>(out) ? 1 : 0;
    }
    double dt = seconds_since(t0);
    std::printf("decode: %zu act lines (%zu bytes each) in %.3f s: %.0f lines/s (goal 300000)\n",
                decoded, act_line.size(), dt, static_cast<double>(lines) / dt);

    wire::Reply reply;
    reply.id = "req-1";
    reply.observation = make_tree(10000);
    const int rounds = 20;
    size_t bytes = 0;
    t0 = Clock::now();
    for (int i = 0; i < rounds; ++i) bytes = wire::encode_reply(reply).size();
    double ours = seconds_since(t0) / rounds;

    nlohmann::ordered_json peer = peer_value(std::get<wire::TreeObservation>(*reply.observation));
    size_t peer_bytes = 0;
    t0 = Clock::now();
    for (int i = 0; i < rounds; ++i) peer_bytes = peer.dump().size();
    double theirs = seconds_since(t0) / rounds;

    std::printf("encode tree of 10000 nodes: ours %.2f ms (%zu bytes), nlohmann::ordered_json::dump %.2f ms (%zu bytes), ratio %.2fx (goal 3x)\n",
                ours * 1e3, bytes, theirs * 1e3, peer_bytes, theirs / ours);
    return 0;
}

// Which applications get the combined reads and trusted child counts,
// against the scripted AT-SPI application on a private bus: only the bridges
// whose answers were checked against their single reads and child lists,
// and GetAll of Value only where it was seen to answer for every object.
// Whatever the calls, the read gives the same tree.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "linux/atspi/app_facts.h"
#include "linux/atspi/walk.h"
#include "support/test_processes.h"

namespace linux_backend {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

struct Case {
    const char* toolkit;
    const char* bridge;   // how the application introspects: as the ATK bridge, as Qt's, or neither
    bool accessible_all;  // GetAll of Accessible
    bool value_all;       // GetAll of Value
    bool by_index;        // the long list asked as far as the walk goes, not whole
};

constexpr int kListLength = 100;

// A frame with a label, a scroll bar (whose value range every read asks)
// and a list longer than those read along with their node.
json scroll_app(const std::string& toolkit, const std::string& bridge) {
    json label = {{"id", "a"}, {"role", "label"}, {"name", "a"}, {"extents", {1, 2, 3, 4}}};
    json bar = {{"id", "s"},
                {"role", "scroll bar"},
                {"name", "s"},
                {"states", {"vertical"}},
                {"value", {{"current", 3.0}, {"min", 1.0}, {"max", 9.0}, {"step", 0.5}}}};
    json items = json::array();
    for (int i = 0; i < kListLength; ++i) {
        items.push_back({{"id", "i" + std::to_string(i)}, {"role", "list item"}, {"name", "Item " + std::to_string(i)}});
    }
    json list = {{"id", "list"}, {"role", "list"}, {"name", "list"}, {"children", items}};
    json frame = {{"id", "frame"}, {"role", "frame"}, {"name", "Frame"}, {"children", {label, bar, list}}};
    return {{"tree", {{"name", "App"}, {"children", json::array({frame})}}}, {"toolkit", toolkit}, {"bridge", bridge}};
}

std::string entry_text(const wire::NodeEntry& e) {
    std::string s = e.role + " " + e.name;
    if (e.rect) s += " rect " + std::to_string(e.rect->x) + "," + std::to_string(e.rect->width);
    if (e.range) s += " range " + std::to_string(e.range->value) + "/" + std::to_string(e.range->min) + "/" +
                      std::to_string(e.range->max);
    if (e.scroll && e.scroll->vertical) s += " scroll " + std::to_string(*e.scroll->vertical);
    return s;
}

TEST(AppFactsTest, FasterReadsGoOnlyWhereTheBridgeWasCheckedForThem) {
    test_support::PrivateBus bus = test_support::start_private_bus();
    auto conn = BusConnection::open_address(bus.address, 5000);
    ASSERT_TRUE(conn) << conn.error().description();
    std::vector<std::string> reference;
    // GTK 3, Firefox and Chromium answer through the ATK bridge, and so may
    // other toolkits; a Chromium slider whose minimum cannot be read ends
    // the browser on GetAll of Value. Qt's bridge tells child counts that
    // match its lists, and ends on GetAll; GTK 4's was not checked; a
    // toolkit name alone proves nothing.
    for (Case c : {Case{"gtk", "atk", true, true, true}, Case{"Gecko", "atk", true, false, true},
                   Case{"Chromium", "atk", true, false, true}, Case{"VCL", "atk", true, false, true},
                   Case{"Qt", "qt", false, false, true}, Case{"fake", "qt", false, false, true},
                   Case{"gtk", "other", false, false, false}, Case{"Qt", "other", false, false, false},
                   Case{"GTK", "other", false, false, false}, Case{"fake", "other", false, false, false}}) {
        SCOPED_TRACE(std::string(c.toolkit) + ", " + c.bridge);
        test_support::FixtureService app =
            test_support::start_python_service("fake_atspi_app.py", bus.address, {scroll_app(c.toolkit, c.bridge).dump()});
        const ObjectRef frame{app.unique_name, "/org/a11y/atspi/accessible/frame"};
        std::vector<std::string> got;
        for (int read = 0; read < 2; ++read) {
            auto tree = walk_frame_tree(*conn, frame, {}, 1, ReadParams{}, wire::ReadLimits{10, 100, 60000},
                                       kWalkIncludeState);
            ASSERT_TRUE(tree) << provider_error_text(tree.error());
            EXPECT_EQ(tree->completeness.truncated_by, std::vector<std::string>{"max_nodes"});
            got.clear();
            for (const auto& n : tree->nodes) got.push_back(entry_text(n));
        }
        if (reference.empty()) reference = got;
        EXPECT_EQ(got, reference);
        ASSERT_EQ(got.size(), 10u);
        EXPECT_NE(got[2].find(" scroll "), std::string::npos) << got[2];

        bool accessible_all = false;
        bool value_all = false;
        bool list_whole = false;
        for (std::string line = app.process->read_line(500ms); !line.empty(); line = app.process->read_line(300ms)) {
            ASSERT_EQ(line.find("leaving"), std::string::npos);
            list_whole = list_whole || line.rfind("call /org/a11y/atspi/accessible/list org.a11y.atspi.Accessible "
                                                  "GetChildren ", 0) == 0;
            if (line.find(" org.freedesktop.DBus.Properties GetAll ") == std::string::npos) continue;
            accessible_all = accessible_all || line.find("org.a11y.atspi.Accessible") != std::string::npos;
            value_all = value_all || line.find("org.a11y.atspi.Value") != std::string::npos;
        }
        EXPECT_EQ(accessible_all, c.accessible_all);
        EXPECT_EQ(value_all, c.value_all);
        EXPECT_EQ(list_whole, !c.by_index);
    }
}

TEST(AppFactsTest, ABridgeIsKnownByItsOwnDescriptionOfTheAccessibleInterface) {
    const std::string head = "<?xml version=\"1.0\"?>\n<node name=\"/org/a11y/atspi/accessible/root\">\n";
    for (auto [file, bridge] : {std::pair{"atk_bridge_accessible.xml", Bridge::Atk},
                                std::pair{"qt_bridge_accessible.xml", Bridge::Qt}}) {
        SCOPED_TRACE(file);
        std::ifstream in(std::string(LINUX_ATSPI_SOURCE_DIR "/tests/fixtures/") + file);
        const std::string element((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_FALSE(element.empty());
        EXPECT_EQ(bridge_of(head + element + "\n<interface name=\"org.a11y.atspi.Application\"></interface></node>"),
                  bridge);
        std::string changed = element;
        changed.replace(changed.find("ChildCount"), 10, "ChildCounT");
        EXPECT_EQ(bridge_of(head + changed + "</node>"), Bridge::Other);
        EXPECT_EQ(bridge_of(head + element.substr(0, element.size() - 12) + "</node>"), Bridge::Other);
    }
    EXPECT_EQ(bridge_of(""), Bridge::Other);
}

}  // namespace
}  // namespace linux_backend

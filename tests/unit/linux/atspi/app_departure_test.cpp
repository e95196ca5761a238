// Applications that leave, hang or close their own connection under a read,
// against the scripted AT-SPI application on a private bus: the reply is the
// same over the bus and over the application's own connection.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <thread>

#include "linux/atspi/atspi_calls.h"
#include "linux/atspi/provider_error.h"
#include "linux/atspi/walk.h"
#include "support/test_processes.h"

namespace linux_backend {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using test_support::FixtureService;
using test_support::PrivateBus;

constexpr std::string_view kAcc = "org.a11y.atspi.Accessible";
constexpr std::string_view kRoot = "/org/a11y/atspi/accessible/root";
constexpr std::string_view kNodes = "/org/a11y/atspi/accessible/";

enum class Route { Bus, Direct };
const char* route_name(Route r) { return r == Route::Bus ? "over the bus" : "over its own connection"; }

// A frame holding labels; `faults` go to the label of that id.
json labels_app(const std::vector<std::string>& ids, const std::string& faulty = {}, json faults = {}) {
    json children = json::array();
    for (const std::string& id : ids) {
        json node = {{"id", id}, {"role", "label"}, {"name", id}};
        if (id == faulty) node["faults"] = faults;
        children.push_back(node);
    }
    json frame = {{"id", "frame"}, {"role", "frame"}, {"name", "Frame"}, {"children", children}};
    return {{"tree", {{"name", "App"}, {"children", json::array({frame})}}}, {"direct", true}, {"quiet", true}};
}

class AppDepartureTest : public ::testing::Test {
protected:
    void SetUp() override {
        bus_ = test_support::start_private_bus();
        auto c = BusConnection::open_address(bus_.address, 5000);
        ASSERT_TRUE(c) << c.error().description();
        conn_ = *c;
    }

    // Starts the application and, for the direct route, sends its calls over
    // its own connection.
    FixtureService start_app(const json& scenario, Route route) {
        FixtureService app = test_support::start_python_service("fake_atspi_app.py", bus_.address, {scenario.dump()});
        if (route == Route::Direct) {
            auto address = conn_->call<std::string>(
                MethodCall{app.unique_name, kRoot, "org.a11y.atspi.Application", "GetApplicationBusAddress"});
            EXPECT_TRUE(address && !address->empty());
            auto peer = BusConnection::open_peer(address ? *address : "", conn_->call_timeout_ms());
            EXPECT_TRUE(peer) << peer.error().description();
            if (peer) conn_->route_directly(app.unique_name, *peer);
        }
        return app;
    }

    PrivateBus bus_;
    BusConnection::Ptr conn_;
};

ProviderError role_failure(const BusConnection::Ptr& conn, const std::string& app, const std::string& id) {
    auto r = map_dbus_error(conn->call<uint32_t>(MethodCall{app, std::string(kNodes) + id, kAcc, "GetRole"}),
                            "读取角色");
    if (r) {
        ADD_FAILURE() << "the call succeeded";
        return ProviderError::other("");
    }
    return std::move(r).error();
}

TEST_F(AppDepartureTest, NoReplyIsADepartureOnlyWhenTheRecipientHasLeftTheBus) {
    for (Route route : {Route::Bus, Route::Direct}) {
        SCOPED_TRACE(route_name(route));
        // Leaves the bus with the call pending: the bus answers NoReply.
        FixtureService leaving = start_app(labels_app({"a"}, "a", {{"GetRole", {{"disconnect", true}}}}), route);
        ProviderError left = role_failure(conn_, leaving.unique_name, "a");
        EXPECT_TRUE(left.is_gone() && left.target_lost) << provider_error_text(left);
        EXPECT_EQ(provider_error_text(left).rfind("target_lost: 读取角色失败：", 0), 0u) << provider_error_text(left);

        // An application still on the bus that answers NoReply has not left.
        FixtureService staying = start_app(
            labels_app({"a"}, "a", {{"GetRole", {{"error", "org.freedesktop.DBus.Error.NoReply"}, {"message", "m"}}}}),
            route);
        EXPECT_EQ(provider_error_text(role_failure(conn_, staying.unique_name, "a")),
                  "provider_timeout: 读取角色失败：org.freedesktop.DBus.Error.NoReply: m");
    }
}

TEST_F(AppDepartureTest, AReadOfAnApplicationThatQuitsKeepsWhatItReadAndNotesTheRest) {
    for (Route route : {Route::Bus, Route::Direct}) {
        SCOPED_TRACE(route_name(route));
        FixtureService app =
            start_app(labels_app({"a", "b", "c"}, "b", {{"GetRole", {{"disconnect", true}}}}), route);
        auto tree = walk_frame_tree(conn_, ObjectRef{app.unique_name, std::string(kNodes) + "frame"}, {}, 1,
                                    ReadParams{}, wire::ReadLimits{1000, 100, 60000}, 0);
        ASSERT_TRUE(tree) << provider_error_text(tree.error());
        std::vector<std::string> names;
        for (const auto& n : tree->nodes) names.push_back(n.name);
        EXPECT_EQ(names, (std::vector<std::string>{"Frame", "a"}));
        EXPECT_EQ(tree->completeness.truncated_by, std::vector<std::string>{"node_unavailable"});
    }
}

}  // namespace
}  // namespace linux_backend

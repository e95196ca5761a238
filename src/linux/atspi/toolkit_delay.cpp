// Toolkits that carry actions out after their call has answered.
#include "linux/atspi/toolkit_delay.h"

#include <glib.h>

#include <charconv>
#include <mutex>
#include <unordered_map>

#include "linux/atspi/atspi_calls.h"
#include "linux/atspi/bus_names.h"

namespace linux_backend {
namespace {

using std::chrono::milliseconds;

using names::kApplicationInterface;
// Applications whose delay is kept per connection; past this many the store
// starts again (a unique name is never given twice, so stale entries only
// take room).
constexpr size_t kMaxKnownApps = 256;

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && g_ascii_strncasecmp(a.data(), b.data(), a.size()) == 0;
}

int major_version(std::string_view version) {
    int major = 0;
    std::from_chars(version.data(), version.data() + version.size(), major);
    return major;
}

struct KnownDelays {
    std::mutex mu;  // guards `apps`
    std::unordered_map<std::string, milliseconds> apps;
};

}  // namespace

milliseconds toolkit_effect_delay(std::string_view toolkit, std::string_view version) {
    if (equal_ignoring_case(toolkit, "gtk") && major_version(version) >= 4) return milliseconds(250);
    if (equal_ignoring_case(toolkit, "qt")) return milliseconds(100);
    return milliseconds(0);
}

milliseconds app_effect_delay(const BusConnection::Ptr& conn, const std::string& app) {
    auto known = conn->attached<KnownDelays>();
    {
        std::lock_guard<std::mutex> lk(known->mu);
        auto it = known->apps.find(app);
        if (it != known->apps.end()) return it->second;
    }
    PendingCall name = conn->send_get_property(app, kRegistryRootPath, kApplicationInterface, "ToolkitName");
    PendingCall version = conn->send_get_property(app, kRegistryRootPath, kApplicationInterface, "Version");
    auto toolkit = name.take_property<std::string>();
    auto number = version.take_property<std::string>();
    // A busy application may say later; one that cannot say acts as most do.
    if ((!toolkit && toolkit.error().is_timed_out()) || (!number && number.error().is_timed_out())) {
        return milliseconds(0);
    }
    const std::string_view named_version = number ? std::string_view(*number) : std::string_view();
    const milliseconds delay = toolkit ? toolkit_effect_delay(*toolkit, named_version) : milliseconds(0);
    std::lock_guard<std::mutex> lk(known->mu);
    if (known->apps.size() >= kMaxKnownApps) known->apps.clear();
    known->apps.emplace(app, delay);
    return delay;
}

}  // namespace linux_backend

// Which toolkits carry an action out after their call has answered.
#include <gtest/gtest.h>

#include "linux/atspi/toolkit_delay.h"

namespace linux_backend {
namespace {

TEST(ToolkitEffectDelay, ByNameAndMajorVersion) {
    // What the toolkits' Application.ToolkitName and Version answer.
    const std::tuple<const char*, const char*, int> cases[] = {
        {"GTK", "4.8.3", 250}, {"GTK", "4.14.0", 250}, {"gtk", "3.24.38", 0}, {"GTK", "", 0},
        {"Qt", "5.15.8", 100}, {"Qt", "6.4.2", 100},   {"Gecko", "115.0", 0}, {"fake", "1.0", 0},
        {"", "", 0},
    };
    for (const auto& [toolkit, version, ms] : cases) {
        EXPECT_EQ(toolkit_effect_delay(toolkit, version).count(), ms) << toolkit << " " << version;
    }
}

}  // namespace
}  // namespace linux_backend

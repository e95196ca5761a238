// Classification and rendering of failed accessibility calls.
#include <gtest/gtest.h>

#include <cerrno>

#include "linux/atspi/provider_error.h"

namespace linux_backend {
namespace {

using K = ProviderErrorKind;

struct Case {
    const char* label;
    BusError failure;
    K kind;
    bool target_lost;
    const char* text;  // provider_error_text of the error made with context "读取角色"
};

BusError reply(const char* name, const char* message) { return BusError::from_reply(name, message); }

// The bus's NoReply after it confirmed that the destination has no owner.
BusError left_bus() {
    BusError e = reply("org.freedesktop.DBus.Error.NoReply",
                       "Message recipient disconnected from message bus without replying");
    e.recipient_left = true;
    return e;
}

TEST(ProviderError, ClassifiesAndRendersDBusFailures) {
    const Case cases[] = {
        {"own time-out", BusError::timed_out(), K::Timeout, false,
         "provider_timeout: 读取角色失败：Method call timed out"},
        {"errno ETIMEDOUT", BusError::from_errno(-ETIMEDOUT), K::Timeout, false,
         "provider_timeout: 读取角色失败：Connection timed out"},
        {"NoReply from the bus", reply("org.freedesktop.DBus.Error.NoReply", "timeout by message bus"), K::Timeout,
         false, "provider_timeout: 读取角色失败：org.freedesktop.DBus.Error.NoReply: timeout by message bus"},
        {"NoReply whose recipient left the bus", left_bus(), K::Gone, true,
         "target_lost: 读取角色失败：org.freedesktop.DBus.Error.NoReply: Message recipient disconnected from message "
         "bus without replying"},
        {"Timeout", reply("org.freedesktop.DBus.Error.Timeout", "t"), K::Timeout, false,
         "provider_timeout: 读取角色失败：org.freedesktop.DBus.Error.Timeout: t"},
        {"TimedOut", reply("org.freedesktop.DBus.Error.TimedOut", "t"), K::Timeout, false,
         "provider_timeout: 读取角色失败：org.freedesktop.DBus.Error.TimedOut: t"},
        {"UnknownObject, line feed trimmed", reply("org.freedesktop.DBus.Error.UnknownObject", "No such object\n"),
         K::Gone, false, "ref_stale: 读取角色失败：org.freedesktop.DBus.Error.UnknownObject: No such object"},
        {"ServiceUnknown", reply("org.freedesktop.DBus.Error.ServiceUnknown", "gone"), K::Gone, true,
         "target_lost: 读取角色失败：org.freedesktop.DBus.Error.ServiceUnknown: gone"},
        {"NameHasNoOwner", reply("org.freedesktop.DBus.Error.NameHasNoOwner", "gone"), K::Gone, true,
         "target_lost: 读取角色失败：org.freedesktop.DBus.Error.NameHasNoOwner: gone"},
        {"UnknownMethod", reply("org.freedesktop.DBus.Error.UnknownMethod", "no"), K::Other, false,
         "读取角色失败：org.freedesktop.DBus.Error.UnknownMethod: no"},
        {"Failed without message", reply("org.freedesktop.DBus.Error.Failed", nullptr), K::Other, false,
         "读取角色失败：org.freedesktop.DBus.Error.Failed"},
        {"only one line feed trimmed", reply("org.x.E", "two\n\n"), K::Other, false, "读取角色失败：org.x.E: two\n"},
        {"name with a listed prefix", reply("org.freedesktop.DBus.Error.UnknownObjectX", "m"), K::Other, false,
         "读取角色失败：org.freedesktop.DBus.Error.UnknownObjectX: m"},
        {"name in other case", reply("org.freedesktop.DBus.Error.noreply", "m"), K::Other, false,
         "读取角色失败：org.freedesktop.DBus.Error.noreply: m"},
        {"connection closed under the call", BusError::closed(), K::Other, false,
         "读取角色失败：Connection terminated"},
        {"errno ENOTCONN", BusError::from_errno(ENOTCONN), K::Other, false,
         "读取角色失败：Transport endpoint is not connected"},
        {"errno ECONNRESET", BusError::from_errno(-ECONNRESET), K::Other, false,
         "读取角色失败：Connection reset by peer"},
        {"decoding failure", BusError::local(EBADMSG, "reply signature \"s\" does not match the expected \"u\""),
         K::Other, false, "读取角色失败：reply signature \"s\" does not match the expected \"u\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ProviderError e = provider_error_from_dbus("读取角色", c.failure);
        EXPECT_EQ(e.kind, c.kind);
        EXPECT_EQ(e.target_lost, c.target_lost);
        EXPECT_EQ(e.is_fatal_to_optional(), c.kind == K::Timeout || c.kind == K::Gone);
        EXPECT_EQ(provider_error_text(e), c.text);
    }
}

TEST(ProviderError, CodedAndOtherMessagesAreNotPrefixedAgain) {
    EXPECT_EQ(provider_error_text(ProviderError::coded("ref_stale: 路径不匹配")), "ref_stale: 路径不匹配");
    EXPECT_EQ(provider_error_text(ProviderError::other("读取名称失败：x")), "读取名称失败：x");
    EXPECT_FALSE(ProviderError::coded("ref_stale: x").is_fatal_to_optional());

    ProviderResult<int> kept = map_dbus_error(BusResult<int>(7), "读取动作数");
    ASSERT_TRUE(kept);
    EXPECT_EQ(*kept, 7);
    ProviderResult<int> mapped = map_dbus_error(BusResult<int>(wire::err(BusError::timed_out())), "读取动作数");
    ASSERT_FALSE(mapped);
    EXPECT_EQ(provider_error_text(mapped.error()), "provider_timeout: 读取动作数失败：Method call timed out");
}

}  // namespace
}  // namespace linux_backend

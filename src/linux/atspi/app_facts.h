// What the accessibility client learns once per application and connection:
// whether the application's replies to combined reads match its single
// reads, and its own peer-to-peer address, over which its calls then travel
// without the bus daemon.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "linux/atspi/atspi_calls.h"

namespace linux_backend {

struct AppFacts {
    // Properties.GetAll of Accessible answers with exactly what the single
    // property reads give, and a child count worth asking for; an object's
    // interfaces are read once. Only a bridge checked for both gets them:
    // another one may end the application on GetAll.
    bool combined_reads = false;
    // Properties.GetAll of Value answers as its four single reads do.
    bool combined_value_reads = false;
    // An object's ChildCount is the length of its GetChildren reply, null
    // references included, and GetChildAtIndex gives the same children: a
    // long list is asked for only as far as the walk can use it. With
    // combined reads the count comes with them; without, it is read alone.
    bool child_counts = false;
};

// The accessibility bridges whose answers were checked against each other.
enum class Bridge : uint8_t { Other, Atk, Qt };

// The bridge that an application's introspection of its root shows, by how
// it describes the Accessible interface.
Bridge bridge_of(std::string_view introspection);
// What an application was checked to answer, by its bridge and its
// Application.ToolkitName: nothing but what its bridge was checked for.
AppFacts checked_facts(Bridge bridge, std::string_view toolkit);

// What is known of `app` (a unique bus name) on this connection; defaults
// until its set-up has finished.
AppFacts app_facts(const BusConnection::Ptr& conn, const std::string& app);
// Combined reads turned out not to work for `app`: single reads from now on.
void drop_combined_reads(const BusConnection::Ptr& conn, const std::string& app);

// Whether `container` was seen answering one unchanged place among its
// children with different objects: it makes its children afresh at every
// query, whatever states they carry. What one container does says nothing
// of the application's others.
bool makes_children_afresh(const BusConnection::Ptr& conn, const ObjectRef& container);
void mark_children_afresh(const BusConnection::Ptr& conn, const ObjectRef& container);

// The interfaces of an object of an application with combined reads, as an
// earlier read found them. Its toolkit names each object by a path that is
// never given to another object, and an object's interfaces come with its
// type, so they cannot change.
std::optional<InterfaceSet> known_interfaces(const BusConnection::Ptr& conn, const ObjectRef& object);
void remember_interfaces(const BusConnection::Ptr& conn, const ObjectRef& object, InterfaceSet interfaces);

// The set-up calls of one application, sent alongside the first reads of a
// walk so that a hung application costs one time-out, not two.
struct AppSetup {
    std::string app;
    std::optional<PendingCall> toolkit;
    std::optional<PendingCall> bridge;  // the root's introspection
    std::optional<std::string> address;  // given after an earlier walk
};

// Sends what is still to learn of `app`: nothing when it is known already.
AppSetup begin_app_setup(const BusConnection::Ptr& conn, const std::string& app);
// Records the facts and, when the application gave an address of its own
// that answers, routes its calls there.
void finish_app_setup(const BusConnection::Ptr& conn, AppSetup& setup);

// After a whole walk of one of `app`'s windows: asks once for its own
// address, for the next walk to use. GTK's first answer to that question
// takes time that grows with the square of its longest child list (0.1 s at
// 1,000 children, minutes at 20,000), blocking every call behind it, so an
// application with a longer list than `kDirectAddressMaxChildren` stays on
// the bus.
inline constexpr size_t kDirectAddressMaxChildren = 2000;
void ask_direct_address(const BusConnection::Ptr& conn, const std::string& app, size_t longest_child_list);

// Test switch: off, every application is read with single calls over the bus
// (the reference that the faster paths must match).
void set_fast_paths_enabled(bool on);

}  // namespace linux_backend

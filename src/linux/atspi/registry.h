// Accessible applications, their frames, and child lists.
#pragma once

#include <optional>
#include <vector>

#include "linux/atspi/atspi_calls.h"

namespace linux_backend {

// One child of a child list: an object, or why that child cannot be named.
using ChildItem = ProviderResult<ObjectRef>;

// The children of `object` in reply order; null references take no position.
ProviderResult<std::vector<ChildItem>> get_children(const BusConnection::Ptr& conn,
                                                    const ObjectRef& object);

// Reads a sent GetChildren reply into child items.
ProviderResult<std::vector<ChildItem>> take_child_items(const BusConnection::Ptr& conn,
                                                        PendingCall& call);

// The child items of (bus name, object path) pairs in reply order.
std::vector<ChildItem> child_items(const BusConnection::Ptr& conn,
                                   std::vector<std::tuple<std::string, ObjectPath>> pairs);

// The children of a frame root followed by the extra roots (popup frames).
ProviderResult<std::vector<ChildItem>> root_children(const BusConnection::Ptr& conn,
                                                     const ObjectRef& root,
                                                     const std::vector<PopupFrame>& extra_roots);

ProviderResult<std::vector<RegistryApp>> list_registry_apps(const BusConnection::Ptr& conn);

// The child lists of the applications' roots, asked all at once, in order.
std::vector<ProviderResult<std::vector<ChildItem>>> app_child_lists(const BusConnection::Ptr& conn,
                                                                    const std::vector<RegistryApp>& apps);

// The applications are asked all at once, and each is given one time-out in
// all. One that stops answering costs one time-out: it is skipped, reported
// on standard error and named in the listing.
FrameListing<ProviderError> list_frames(const BusConnection::Ptr& conn, const std::vector<RegistryApp>& apps);

// None when the child is not VISIBLE.
ProviderResult<std::optional<FrameRecord>> read_frame_record(const BusConnection::Ptr& conn,
                                                             const ObjectRef& child, uint32_t pid);

}  // namespace linux_backend

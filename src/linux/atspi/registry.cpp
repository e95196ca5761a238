// Accessible applications, their frames, and child lists.
#include "linux/atspi/registry.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <set>

#include "backend/stderr_line.h"
#include "linux/atspi/atspi_texts.h"
#include "linux/dbus/not_answering.h"

namespace linux_backend {
namespace {

void log_skip_app(const std::string& bus_name, const ProviderError& e) {
    backend::write_stderr_line("跳过应用 " + bus_name + "：" + provider_error_text(e) + "\n");
}

// Registry entries that could not be used, as the last listing found them:
// each is named once while the registry keeps listing it, not by every
// request and poll that lists the applications.
std::mutex g_skipped_mu;
std::set<std::string> g_skipped_entries;

void log_skipped_entries(const std::vector<std::string>& texts) {
    std::vector<const std::string*> fresh;
    {
        std::lock_guard<std::mutex> lk(g_skipped_mu);
        for (const std::string& t : texts) {
            if (!g_skipped_entries.contains(t)) fresh.push_back(&t);
        }
        g_skipped_entries = std::set<std::string>(texts.begin(), texts.end());
    }
    for (const std::string* t : fresh) backend::write_stderr_line("跳过注册表中的一项：" + *t + "\n");
}

}  // namespace

ProviderResult<std::vector<ChildItem>> get_children(const BusConnection::Ptr& conn,
                                                    const ObjectRef& object) {
    auto proxy = accessible_proxy(conn, object);
    if (!proxy) return wire::err(std::move(proxy).error());
    PendingCall call = send_get_children(*proxy);
    return take_child_items(conn, call);
}

ProviderResult<std::vector<ChildItem>> take_child_items(const BusConnection::Ptr& conn,
                                                        PendingCall& call) {
    auto pairs = map_dbus_error(take_children(call), texts::kStepChildren);
    if (!pairs) return wire::err(std::move(pairs).error());
    return child_items(conn, std::move(*pairs));
}

std::vector<ChildItem> child_items(const BusConnection::Ptr& conn,
                                   std::vector<std::tuple<std::string, ObjectPath>> pairs) {
    std::vector<ChildItem> items;
    items.reserve(pairs.size());
    for (auto& [name, path] : pairs) {
        RefOutcome outcome = object_ref_from_reply(name, path.value);
        if (std::holds_alternative<NoObject>(outcome)) continue;
        if (auto* ref = std::get_if<ObjectRef>(&outcome)) {
            items.emplace_back(std::move(*ref));
        } else if (auto* bad = std::get_if<BadRef>(&outcome)) {
            // The object is unusable; its application may be fine.
            items.emplace_back(wire::err(ProviderError::gone(std::move(bad->message), false)));
        } else {
            auto& needs = std::get<NeedsOwner>(outcome);
            auto owner = get_name_owner(conn, needs.name);
            if (owner) {
                items.emplace_back(ObjectRef{std::move(*owner), std::move(needs.path)});
            } else {
                items.emplace_back(wire::err(std::move(owner).error()));
            }
        }
    }
    return items;
}

ProviderResult<std::vector<ChildItem>> root_children(const BusConnection::Ptr& conn,
                                                     const ObjectRef& root,
                                                     const std::vector<PopupFrame>& extra_roots) {
    auto items = get_children(conn, root);
    if (!items) return items;
    for (const PopupFrame& p : extra_roots) items->emplace_back(ObjectRef{p.bus_name, p.path});
    return items;
}

ProviderResult<std::vector<RegistryApp>> list_registry_apps(const BusConnection::Ptr& conn) {
    auto items = get_children(conn, ObjectRef{std::string(kRegistryBusName),
                                              std::string(kRegistryRootPath)});
    if (!items) return wire::err(std::move(items).error());
    std::vector<ObjectRef> roots;
    std::set<std::pair<std::string, std::string>> seen;
    std::vector<std::string> skipped;
    for (ChildItem& item : *items) {
        if (!item) {
            skipped.push_back(provider_error_text(item.error()));
            continue;
        }
        auto& ref = *item;
        if (seen.insert({ref.bus_name, ref.path}).second) roots.push_back(std::move(ref));
    }
    log_skipped_entries(skipped);
    auto dbus = make_proxy(conn, ObjectRef{"org.freedesktop.DBus", "/org/freedesktop/DBus"},
                           iface::kDBus);
    if (!dbus) {
        return wire::err(ProviderError::other("创建总线守护进程代理失败：" + dbus.error().message));
    }
    // The process-id lookups travel together.
    std::vector<std::optional<PendingCall>> pending;
    pending.reserve(roots.size());
    for (const ObjectRef& r : roots) {
        if (bus_name_problem(r.bus_name).empty()) {
            pending.emplace_back(conn->send(dbus->method("GetConnectionUnixProcessID"), r.bus_name));
        } else {
            pending.emplace_back();
        }
    }
    std::vector<RegistryApp> apps;
    apps.reserve(roots.size());
    for (size_t i = 0; i < roots.size(); ++i) {
        uint32_t pid = 0;
        if (pending[i]) {
            auto answer = pending[i]->take<uint32_t>();
            if (answer) pid = *answer;
        }
        apps.push_back(RegistryApp{std::move(roots[i]), pid});
    }
    return apps;
}

namespace {

using Clock = std::chrono::steady_clock;

// The reads of one child that may be a frame, sent together.
struct FrameAsk {
    ObjectRef child;
    std::optional<PendingCall> state, name, extents;
    std::optional<ProviderError> failure;  // a proxy that could not be made
};

FrameAsk send_frame_reads(const BusConnection::Ptr& conn, const ObjectRef& child, Clock::time_point until) {
    FrameAsk ask{child, {}, {}, {}, {}};
    auto accessible = accessible_proxy(conn, child);
    if (!accessible) {
        ask.failure = std::move(accessible).error();
        return ask;
    }
    auto component = component_proxy(conn, child);
    if (!component) {
        ask.failure = std::move(component).error();
        return ask;
    }
    ask.state.emplace(send_get_state(*accessible));
    ask.name.emplace(accessible->send_get("Name"));
    ask.extents.emplace(send_get_extents(*component));
    if (until != Clock::time_point::max()) {
        for (PendingCall* call : {&*ask.state, &*ask.name, &*ask.extents}) call->give_up_at(until);
    }
    return ask;
}

// What read_frame_record makes of the same reads.
ProviderResult<std::optional<FrameRecord>> take_frame_reads(FrameAsk& ask, uint32_t pid) {
    if (ask.failure) return wire::err(std::move(*ask.failure));
    auto state = map_dbus_error(take_state(*ask.state), texts::kStepFrameState);
    if (!state) return wire::err(std::move(state).error());
    if (!state->has(State::Visible)) return std::optional<FrameRecord>{};
    auto name = map_dbus_error(ask.name->take_property<std::string>(), "读取 frame 名称");
    if (!name) return wire::err(std::move(name).error());
    std::optional<wire::ScreenRect> rect;
    auto extents = map_dbus_error(take_extents(*ask.extents), "读取 frame 包围盒");
    if (extents) {
        rect = valid_rect(*extents);
    } else if (extents.error().is_fatal_to_optional()) {
        return wire::err(std::move(extents).error());
    }
    return std::optional<FrameRecord>{FrameRecord{std::move(ask.child), std::move(*name), rect, pid}};
}

}  // namespace

ProviderResult<std::optional<FrameRecord>> read_frame_record(const BusConnection::Ptr& conn,
                                                             const ObjectRef& child, uint32_t pid) {
    // Its reads travel together: a late application answers them in one wait.
    FrameAsk ask = send_frame_reads(conn, child, Clock::time_point::max());
    return take_frame_reads(ask, pid);
}

std::vector<ProviderResult<std::vector<ChildItem>>> app_child_lists(const BusConnection::Ptr& conn,
                                                                    const std::vector<RegistryApp>& apps) {
    std::vector<std::optional<PendingCall>> calls;
    std::vector<std::optional<ProviderError>> failures;
    calls.reserve(apps.size());
    failures.reserve(apps.size());
    for (const RegistryApp& app : apps) {
        auto proxy = accessible_proxy(conn, app.root);
        if (proxy) {
            calls.emplace_back(send_get_children(*proxy));
            failures.emplace_back();
        } else {
            calls.emplace_back();
            failures.emplace_back(std::move(proxy).error());
        }
    }
    std::vector<ProviderResult<std::vector<ChildItem>>> lists;
    lists.reserve(apps.size());
    for (size_t i = 0; i < apps.size(); ++i) {
        if (failures[i]) {
            lists.emplace_back(wire::err(std::move(*failures[i])));
        } else {
            lists.push_back(take_child_items(conn, *calls[i]));
        }
    }
    return lists;
}

FrameListing<ProviderError> list_frames(const BusConnection::Ptr& conn, const std::vector<RegistryApp>& apps) {
    FrameListing<ProviderError> listing;
    auto skip = [&](const RegistryApp& app, const ProviderError& e) {
        // An application that does not answer is named once while it stays
        // so, not by every request and poll that passes it.
        if (!e.is_timeout() || conn->not_answering_report_due(app.root.bus_name)) log_skip_app(app.root.bus_name, e);
        if (e.is_timeout()) listing.timed_out.emplace_back(app.root.bus_name, e);
    };
    // Every application is asked at once, and given one time-out in all from
    // its first call: one that answers late costs the list what it costs
    // alone, not the sum over all of them.
    const Clock::time_point began = Clock::now();
    const Clock::time_point until = began + std::chrono::milliseconds(conn->call_timeout_ms());
    std::vector<ProviderResult<std::vector<ChildItem>>> lists = app_child_lists(conn, apps);
    // The lists are taken one after another, so one that ran to its
    // time-out leaves the others' frames asked only then: those get a
    // probe's wait beyond it, which any answering application meets.
    const auto grace = not_answering::probe_wait(std::chrono::milliseconds(conn->call_timeout_ms()));
    const Clock::time_point frames_until = std::max(until, Clock::now() + grace);
    std::vector<std::vector<FrameAsk>> asks(apps.size());
    for (size_t i = 0; i < apps.size(); ++i) {
        if (!lists[i]) continue;
        for (const ChildItem& item : *lists[i]) {
            // Nothing is asked past a child that timed out: the application
            // is skipped there.
            if (!item && item.error().is_timeout()) break;
            if (item) asks[i].push_back(send_frame_reads(conn, *item, frames_until));
        }
    }
    for (size_t i = 0; i < apps.size(); ++i) {
        const RegistryApp& app = apps[i];
        if (!lists[i]) {
            skip(app, lists[i].error());
            continue;
        }
        size_t next = 0;
        for (const ChildItem& item : *lists[i]) {
            if (!item) {
                if (item.error().is_timeout()) {
                    skip(app, item.error());
                    break;
                }
                continue;
            }
            auto record = take_frame_reads(asks[i][next++], app.pid);
            if (!record) {
                if (record.error().is_timeout()) {
                    skip(app, record.error());
                    break;
                }
                continue;
            }
            if (*record) listing.frames.push_back(std::move(**record));
        }
    }
    return listing;
}

}  // namespace linux_backend

// The accessibility side of target resolution and the window list.
#include "linux/atspi_frame_source.h"

#include <mutex>
#include <unordered_map>

#include "linux/associate.h"
#include "linux/atspi/registry.h"
#include "linux/dbus/not_answering.h"

namespace linux_backend {
namespace {

// Which application showed each frame id when it was last listed: a frame
// id names its application only through a hash, and asking that one first
// spares a read of it every other application's answers, a late one's
// above all. Only a hint: the application is asked all the same.
class FrameOwners {
public:
    void remember(int64_t id, const std::string& bus_name) {
        std::lock_guard<std::mutex> lk(mu_);
        if (owners_.size() >= kMaxRemembered && owners_.find(id) == owners_.end()) owners_.clear();
        owners_.insert_or_assign(id, bus_name);
    }
    std::optional<std::string> owner(int64_t id) {
        std::lock_guard<std::mutex> lk(mu_);
        auto it = owners_.find(id);
        if (it == owners_.end()) return std::nullopt;
        return it->second;
    }

private:
    static constexpr size_t kMaxRemembered = 4096;
    std::mutex mu_;
    std::unordered_map<int64_t, std::string> owners_;
};

FrameOwners& frame_owners() {
    static FrameOwners owners;
    return owners;
}

// The frame of `id` among the children of `apps`' roots, asked all at once.
FrameSearch<ProviderError> frame_among(const BusConnection::Ptr& conn, const std::vector<RegistryApp>& apps,
                                       int64_t id) {
    FrameSearch<ProviderError> search;
    std::vector<ProviderResult<std::vector<ChildItem>>> lists = app_child_lists(conn, apps);
    for (size_t i = 0; i < apps.size() && !search.frame; ++i) {
        const RegistryApp& app = apps[i];
        if (!lists[i]) {
            if (lists[i].error().is_timeout()) search.timed_out.emplace_back(app.root.bus_name, lists[i].error());
            continue;
        }
        for (const ChildItem& item : *lists[i]) {
            if (!item) {
                if (item.error().is_timeout()) {
                    search.timed_out.emplace_back(app.root.bus_name, item.error());
                    break;
                }
                continue;
            }
            const int64_t child_id = frame_id(*item);
            frame_owners().remember(child_id, app.root.bus_name);
            if (child_id != id) continue;
            // Only a visible child is a frame.
            auto record = read_frame_record(conn, *item, app.pid);
            if (!record) {
                if (record.error().is_timeout()) {
                    search.timed_out.emplace_back(app.root.bus_name, record.error());
                    break;
                }
                continue;
            }
            if (*record) {
                search.frame = std::move(**record);
                break;
            }
        }
    }
    return search;
}

// The application that showed `id`, alone first; then every application,
// without waiting on one that does not answer; then those that did not
// answer, which may be waited for briefly.
FrameSearch<ProviderError> search_frame_with_id(const BusConnection::Ptr& conn, const std::vector<RegistryApp>& apps,
                                                int64_t id) {
    std::vector<RegistryApp> rest = apps;
    if (std::optional<std::string> owner = frame_owners().owner(id)) {
        std::vector<RegistryApp> own;
        for (const RegistryApp& a : apps) {
            if (a.root.bus_name == *owner) own.push_back(a);
        }
        if (!own.empty()) {
            FrameSearch<ProviderError> search = frame_among(conn, own, id);
            // Its time-out is the answer: the frame is its, and not gone.
            if (search.frame || !search.timed_out.empty()) return search;
            rest = apps_except(apps, {*owner});
        }
    }
    FrameSearch<ProviderError> search;
    {
        not_answering::Impatient impatient;
        search = frame_among(conn, rest, id);
    }
    if (search.frame || search.timed_out.empty()) return search;
    std::vector<std::string> silent;
    for (const auto& [bus_name, error] : search.timed_out) silent.push_back(bus_name);
    std::vector<RegistryApp> unanswered;
    for (const RegistryApp& a : rest) {
        if (std::find(silent.begin(), silent.end(), a.root.bus_name) != silent.end()) unanswered.push_back(a);
    }
    return frame_among(conn, unanswered, id);
}

}  // namespace

ProviderResult<bool> first_child_names_frame(const BusConnection::Ptr& conn, const FrameRecord& frame) {
    auto children = get_children(conn, frame.object);
    if (!children) return wire::err(std::move(children).error());
    if (children->empty()) return false;
    if (!children->front()) return wire::err(std::move(children->front()).error());
    const ObjectRef& child = *children->front();
    auto proxy = accessible_proxy(conn, child);
    if (!proxy) return wire::err(std::move(proxy).error());
    auto parent = map_dbus_error(
        proxy->send_get("Parent").take_property<std::tuple<std::string, ObjectPath>>(),
        "读取父对象");
    if (!parent) return wire::err(std::move(parent).error());
    auto& [bus_name, path] = *parent;
    RefOutcome outcome = object_ref_from_reply(bus_name, path.value);
    if (auto* ref = std::get_if<ObjectRef>(&outcome)) return object_ref_eq(*ref, frame.object);
    if (auto* needs = std::get_if<NeedsOwner>(&outcome)) {
        auto owner = get_name_owner(conn, needs->name);
        if (!owner) return false;
        return object_ref_eq(ObjectRef{*owner, needs->path}, frame.object);
    }
    return false;
}

FrameSource<ProviderError> atspi_frame_source(LinuxBackend& backend, BusConnection::Ptr conn) {
    FrameSource<ProviderError> source;
    source.registry_apps = [conn] { return list_registry_apps(conn); };
    source.frames = [conn](const std::vector<RegistryApp>& apps) {
        FrameListing<ProviderError> listing = list_frames(conn, apps);
        for (const FrameRecord& f : listing.frames) frame_owners().remember(frame_id(f.object), f.object.bus_name);
        return listing;
    };
    source.frame_with_id = [conn](const std::vector<RegistryApp>& apps, int64_t id) {
        return search_frame_with_id(conn, apps, id);
    };
    source.first_child_names_frame = [conn](const FrameRecord& frame) {
        return first_child_names_frame(conn, frame);
    };
    source.disabled_hint = [&backend] { return a11y_disabled_hint(backend); };
    return source;
}

}  // namespace linux_backend

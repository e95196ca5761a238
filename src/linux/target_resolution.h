// Target resolution: a request's target id to its accessibility frame, popup
// frames, X11 window and process id; the frame of a frame id among the
// unclaimed frames; the X11 window a target id must name.
//
// The accessibility side plugs in through `FrameSource`: its registry and
// frame listing, its check of a popup frame's first child, and its error type.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "linux/associate.h"
#include "linux/atspi/atspi_types.h"
#include "linux/backend.h"
#include "linux/backend_texts.h"
#include "linux/dbus/not_answering.h"
#include "linux/x11/window_records.h"
#include "wire/result.h"

namespace linux_backend {

struct ResolvedTarget {
    ObjectRef frame;
    std::vector<PopupFrame> popups;  // empty for a frame id
    std::optional<uint32_t> window;  // present when the id named an X11 window
    uint32_t pid = 0;                // the frame's process id
    // The screen point of the frame's 0,0 when it reports its extents relative
    // to its window or in logical pixels (see `frame_transform`); nothing for
    // screen coordinates.
    std::optional<wire::ScreenPoint> relative_origin;
    // Screen pixels per reported pixel, with `relative_origin`.
    int32_t scale = 1;
};

// The frame that a frame id names, when one was found, and the
// applications that did not answer while it was looked for.
template <class Error>
struct FrameSearch {
    std::optional<FrameRecord> frame;
    std::vector<std::pair<std::string, Error>> timed_out;
};

// What resolution needs from the accessibility client. `Error` is its error
// type; it must offer `Error::coded(std::string)` (an error whose text already
// begins with its code) and `provider_error_text(Error)`, found by
// argument-dependent lookup, which renders an error into reply text.
template <class Error>
struct FrameSource {
    template <class T>
    using Result = wire::Result<T, Error>;

    // The registry's applications with their process ids.
    std::function<Result<std::vector<RegistryApp>>()> registry_apps;
    // The frames of the given applications, in their order, and the
    // applications that timed out; never fails as a whole.
    std::function<FrameListing<Error>(const std::vector<RegistryApp>&)> frames;
    // The frame of a frame id among the given applications' frames, found
    // with fewer calls than listing them all. May be left empty: the frames
    // are listed then.
    std::function<FrameSearch<Error>(const std::vector<RegistryApp>&, int64_t)> frame_with_id;
    // Whether the frame's first child names the frame itself as its parent
    // (false when it has no child, a null parent or a parent elsewhere); a
    // failed child list, a first child that is an error or a failed Parent
    // read is the error.
    std::function<Result<bool>(const FrameRecord&)> first_child_names_frame;
    // The note appended to "window_unassociated" refusals when IsEnabled read
    // false on the cached accessibility-bus connection; empty otherwise. May
    // be left empty.
    std::function<std::string()> disabled_hint;
};

// The applications of process `pid`, in order.
std::vector<RegistryApp> apps_of_pid(const std::vector<RegistryApp>& apps, uint32_t pid);

// `apps` without the applications of these bus names.
std::vector<RegistryApp> apps_except(const std::vector<RegistryApp>& apps, const std::vector<std::string>& bus_names);

// The index of the first frame whose frame id is `id`.
std::optional<size_t> find_frame_with_id(std::span<const FrameRecord> frames, int64_t id);

// An X11 target window tied to its frame.
struct WindowTarget {
    uint32_t window = 0;
    FrameRecord frame;
    // The rest of the frames of the pass that found it (the other frames of
    // its process, or all other frames).
    std::vector<FrameRecord> others;
    std::optional<wire::ScreenPoint> relative_origin;
    int32_t scale = 1;
};

// Finds an X11 window id among the client windows and associates it, first
// with the frames of its own process (when its pid is known), then with all
// frames. `frames_of(pid)` lists the frames of one process, `frames_of(nullopt)`
// all frames. Nothing when no frame matches the window; other refusals are
// texts that carry their code.
wire::Result<std::optional<WindowTarget>> associate_target_window(
    LinuxBackend& backend, int64_t id,
    const std::function<std::vector<FrameRecord>(std::optional<uint32_t>)>& frames_of);

// The rectangles of the window's popup windows; none without an X11 connection.
std::vector<wire::ScreenRect> popup_window_rects(LinuxBackend& backend, uint32_t window);

// The 32-bit X11 window a target id names, or the refusal: frame ids get the
// "window_unassociated" text (with the client list's failure appended when it
// cannot be read), ids above 32 bits "bad_window". Existence is not checked.
wire::Result<uint32_t> require_x11_window(LinuxBackend& backend, int64_t id);

// The frames of `pid` among `frames` that show one of the window's popup
// windows: their extents equal a popup window's rectangle and their first
// child names them as its parent.
template <class Error>
wire::Result<std::vector<PopupFrame>, Error> find_popup_frames(LinuxBackend& backend,
                                                               const FrameSource<Error>& source,
                                                               uint32_t window, uint32_t pid,
                                                               std::span<const FrameRecord> frames,
                                                               int32_t scale = 1) {
    std::vector<wire::ScreenRect> rects = popup_window_rects(backend, window);
    std::vector<PopupFrame> popups;
    if (rects.empty()) return popups;
    for (size_t j : popup_frame_candidates(pid, frames, rects, scale)) {
        const FrameRecord& f = frames[j];
        auto named = source.first_child_names_frame(f);
        if (!named) return wire::err(std::move(named).error());
        if (!*named) continue;
        popups.push_back({f.object.bus_name, f.object.path, f.rect->x, f.rect->y, f.rect->width,
                          f.rect->height});
    }
    return popups;
}

// Why a frame id is not among the frames listed: an application that did not
// answer may hold it, and a frame of a stalled application is not gone; its
// time-out is the cause then.
template <class Error>
Error missing_frame_failure(FrameListing<Error> listing, int64_t id) {
    if (!listing.timed_out.empty()) return std::move(listing.timed_out.front().second);
    return Error::coded(texts::frame_gone(id));
}

// The frames of `apps`, for finding the frame of frame id `id`: first without
// waiting on an application that does not answer, so that a frame of another
// application is found at once; when the frame is not there, the ones that
// did not answer are asked again and may be waited for briefly.
template <class Error>
FrameListing<Error> frames_sparing_unanswered(const FrameSource<Error>& source, const std::vector<RegistryApp>& apps,
                                              int64_t id) {
    FrameListing<Error> listing;
    {
        not_answering::Impatient impatient;
        listing = source.frames(apps);
    }
    if (listing.timed_out.empty() || find_frame_with_id(listing.frames, id)) return listing;
    std::vector<RegistryApp> unanswered;
    for (const auto& [bus_name, error] : listing.timed_out) {
        for (const RegistryApp& a : apps) {
            if (a.root.bus_name == bus_name) unanswered.push_back(a);
        }
    }
    return source.frames(unanswered);
}

// Resolves a target id. Every frame can be named by its frame id, claimed or not.
template <class Error>
wire::Result<ResolvedTarget, Error> resolve_target(LinuxBackend& backend,
                                                   const FrameSource<Error>& source, int64_t id) {
    if (auto failure = x11_target_failure(backend, id)) return wire::err(Error::coded(std::move(*failure)));
    auto listed = source.registry_apps();
    if (!listed) return wire::err(std::move(listed).error());
    const auto& apps = *listed;

    if (id < 0 && source.frame_with_id) {
        FrameSearch<Error> search = source.frame_with_id(apps, id);
        if (!search.frame) {
            if (!search.timed_out.empty()) return wire::err(std::move(search.timed_out.front().second));
            return wire::err(Error::coded(texts::frame_gone(id)));
        }
        FrameRecord& frame = *search.frame;
        return ResolvedTarget{std::move(frame.object), {}, std::nullopt, frame.pid, std::nullopt};
    }
    if (id < 0) {
        FrameListing<Error> listing = frames_sparing_unanswered(source, apps, id);
        std::vector<FrameRecord>& frames = listing.frames;
        auto j = find_frame_with_id(frames, id);
        if (!j) return wire::err(missing_frame_failure(std::move(listing), id));
        return ResolvedTarget{frames[*j].object, {}, std::nullopt, frames[*j].pid, std::nullopt};
    }
    // When an application of the window's own process did not answer and
    // no frame of the process matches, its time-out is the answer: its frame
    // cannot be told from another process's look-alike, and the others are
    // not asked.
    std::vector<std::string> timed_out;
    std::optional<Error> own_timeout;
    auto found = associate_target_window(backend, id, [&](std::optional<uint32_t> pid) {
        if (!pid && own_timeout) return std::vector<FrameRecord>{};
        // Beyond the window's own process, no application that does not
        // answer is waited on.
        std::optional<not_answering::Impatient> others;
        if (!pid) others.emplace();
        FrameListing<Error> listing = source.frames(pid ? apps_of_pid(apps, *pid) : apps_except(apps, timed_out));
        if (pid) {
            for (auto& [bus_name, error] : listing.timed_out) {
                timed_out.push_back(bus_name);
                if (!own_timeout) own_timeout = std::move(error);
            }
        }
        return std::move(listing.frames);
    });
    if (!found) return wire::err(Error::coded(std::move(found).error()));
    if (!*found) {
        if (own_timeout) return wire::err(std::move(*own_timeout));
        return wire::err(Error::coded(texts::window_without_frame(source.disabled_hint ? source.disabled_hint() : "")));
    }
    auto& target = **found;
    auto popups = find_popup_frames(backend, source, target.window, target.frame.pid, target.others, target.scale);
    if (!popups) return wire::err(std::move(popups).error());
    return ResolvedTarget{std::move(target.frame.object), std::move(*popups), target.window, target.frame.pid,
                          target.relative_origin, target.scale};
}

// The unclaimed frames and the index of the one a frame id names.
struct FrameChoice {
    std::vector<FrameRecord> frames;
    size_t index = 0;
};

// Only frames that no X11 window claims can be named here: the route that
// uses it (the desktop portal) serves windows without an X11 counterpart.
template <class Error>
wire::Result<FrameChoice> find_frame_by_id(LinuxBackend& backend, const FrameSource<Error>& source, int64_t id) {
    auto windows = client_windows_or_empty(backend);
    auto listed = source.registry_apps();
    if (!listed) return wire::err(provider_error_text(std::move(listed).error()));
    std::vector<FrameRecord> frames = source.frames(*listed).frames;
    FrameChoice choice;
    for (size_t j : unassociated_frames(windows, frames)) choice.frames.push_back(std::move(frames[j]));
    auto j = find_frame_with_id(choice.frames, id);
    if (!j) return wire::err(texts::frame_gone(id));
    choice.index = *j;
    return choice;
}

// The "list_windows" observation: titled client windows topmost first, then
// the named frames that no window claims. Without X11 or a window manager the
// list holds frames only; an unreadable registry fails it.
template <class Error>
wire::Result<std::vector<wire::WindowEntry>> list_windows(LinuxBackend& backend, const FrameSource<Error>& source) {
    auto windows = client_windows_or_empty(backend);
    auto listed = source.registry_apps();
    if (!listed) return wire::err(provider_error_text(std::move(listed).error()));
    std::vector<FrameRecord> frames = source.frames(*listed).frames;
    return window_entries(windows, frames);
}

}  // namespace linux_backend

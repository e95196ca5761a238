// A frame source for tests: fixed frames, one application per bus name, and
// a configurable answer of the popup check.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "linux/target_resolution.h"

namespace test_support {

// A stand-in for the accessibility client's error type.
struct FakeError {
    std::string text;
    static FakeError coded(std::string t) { return {std::move(t)}; }
};
inline std::string provider_error_text(FakeError e) { return e.text; }

struct FakeFrames {
    std::vector<linux_backend::FrameRecord> frames;
    std::optional<std::string> registry_error;
    // The popup check's answer per frame path (false when absent).
    std::map<std::string, wire::Result<bool, FakeError>> first_child;
    std::string hint;
    // Applications (by bus name) that do not answer: their frames are left
    // out and the error reported.
    std::map<std::string, FakeError> timing_out;
    // How often each application's frames were asked for.
    std::map<std::string, int> asked;

    linux_backend::FrameSource<FakeError> source() {
        using namespace linux_backend;
        FrameSource<FakeError> s;
        s.registry_apps = [this]() -> wire::Result<std::vector<RegistryApp>, FakeError> {
            if (registry_error) return wire::err(FakeError{*registry_error});
            std::vector<RegistryApp> apps;
            for (const FrameRecord& f : frames) {
                bool seen = false;
                for (const RegistryApp& a : apps) seen |= a.root.bus_name == f.object.bus_name;
                if (!seen) apps.push_back({{f.object.bus_name, "/org/a11y/atspi/accessible/root"}, f.pid});
            }
            return apps;
        };
        s.frames = [this](const std::vector<RegistryApp>& apps) {
            FrameListing<FakeError> out;
            for (const RegistryApp& a : apps) {
                ++asked[a.root.bus_name];
                if (auto it = timing_out.find(a.root.bus_name); it != timing_out.end()) {
                    out.timed_out.emplace_back(a.root.bus_name, it->second);
                    continue;
                }
                for (const FrameRecord& f : frames) {
                    if (f.object.bus_name == a.root.bus_name) out.frames.push_back(f);
                }
            }
            return out;
        };
        s.first_child_names_frame = [this](const FrameRecord& f) -> wire::Result<bool, FakeError> {
            auto it = first_child.find(f.object.path);
            if (it == first_child.end()) return false;
            return it->second;
        };
        s.disabled_hint = [this] { return hint; };
        return s;
    }
};

}  // namespace test_support

// The authorization state and its watcher.
#include "serve/access.h"

#include <chrono>
#include <thread>

#include "backend/threads.h"
#include "serve/line_writer.h"
#include "wire/reply_encode.h"
#include "backend/stderr_line.h"
#include "wire/wire_text.h"

namespace serve {

using namespace wire;
namespace {

std::mutex g_probe_lock;  // guards g_probe
AccessProbe g_probe;

std::string_view stderr_name(AccessKind k) {
    switch (k) {
        case AccessKind::Accessibility: return "Accessibility";
        case AccessKind::ScreenRecording: return "ScreenRecording";
        case AccessKind::AccessibilityBus: return "AccessibilityBus";
    }
    return "Accessibility";
}

}  // namespace

void set_access_probe(AccessProbe probe) {
    std::lock_guard<std::mutex> lock(g_probe_lock);
    g_probe = std::move(probe);
}

std::optional<AccessState> run_access_probe() {
    AccessProbe probe;
    {
        std::lock_guard<std::mutex> lock(g_probe_lock);
        probe = g_probe;
    }
    return probe ? probe() : AccessState{};
}

AccessState probe_handshake_access(const SharedState& shared) {
    if (std::optional<AccessState> probed = run_access_probe()) return std::move(*probed);
    std::lock_guard<std::mutex> lock(shared->access_lock);
    return shared->access.value_or(AccessState{});
}

std::string access_log_line(const AccessState& state) {
    std::string line = "授权 authorized=";
    line += state.authorized ? "true" : "false";
    line += " missing=[";
    for (size_t i = 0; i < state.missing.size(); ++i) {
        if (i > 0) line += ", ";
        line += stderr_name(state.missing[i]);
    }
    line += "]";
    if (state.detail) line += "：" + *state.detail;
    line += "\n";
    return line;
}

void log_access(const AccessState& state) { backend::write_stderr_line(access_log_line(state)); }

void report_access(const SharedState& shared, AccessState state) {
    bool start_watcher = false;
    bool changed = false;
    {
        std::lock_guard<std::mutex> lock(shared->access_lock);
        if (!shared->access) return;
        changed = shared->access->missing != state.missing;
        if (changed) shared->access = state;
        if (!state.missing.empty() && !shared->watcher_running) {
            shared->watcher_running = true;
            start_watcher = true;
        }
    }
    if (changed) {
        log_access(state);
        write_line(encode_access_notice(state));
    }
    if (start_watcher) spawn_access_watcher(shared);
}

void store_handshake_access(const SharedState& shared, AccessState state) {
    if (!state.missing.empty()) log_access(state);
    bool start_watcher = false;
    {
        std::lock_guard<std::mutex> lock(shared->access_lock);
        bool missing = !state.missing.empty();
        shared->access = std::move(state);
        if (missing && !shared->watcher_running) {
            shared->watcher_running = true;
            start_watcher = true;
        }
    }
    if (start_watcher) spawn_access_watcher(shared);
}

void spawn_access_watcher(const SharedState& shared) {
    backend::spawn_detached([shared] { watch_access(shared); });
}

void watch_access(const SharedState& shared) {
    for (;;) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        if (std::optional<AccessState> probed = run_access_probe()) report_access(shared, std::move(*probed));
        std::lock_guard<std::mutex> lock(shared->access_lock);
        if (!shared->access || shared->access->missing.empty()) {
            shared->watcher_running = false;
            return;
        }
    }
}

bool text_names_code(std::string_view text, std::string_view code) {
    if (!text.starts_with(code)) return false;
    return text.size() == code.size() || text[code.size()] == ':';
}

void recheck_access_after_reply(const Reply& reply, const SharedState& shared) {
    static constexpr std::string_view kCodes[] = {wire::kAccessibilityNotTrusted,
                                                  wire::kAccessibilityBusUnavailable,
                                                  wire::kScreenRecordingNotGranted};
    for (const std::optional<std::string>* text : {&reply.reason, &reply.observation_error}) {
        if (!*text) continue;
        for (std::string_view code : kCodes) {
            if (text_names_code(**text, code)) {
                if (std::optional<AccessState> probed = run_access_probe()) report_access(shared, std::move(*probed));
                return;
            }
        }
    }
}

}  // namespace serve

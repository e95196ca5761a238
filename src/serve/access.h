// The authorization state: probing, storing, reporting changes, and the
// watcher that probes once a second while a permission is missing.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "wire/reply.h"
#include "serve/server_shared.h"

namespace serve {

using namespace wire;

// The probe the server uses; set once at start-up (tests set their own). A
// probe that could not run for want of resources (descriptors, threads)
// answers nothing: that is no permission change, and nothing is reported.
using AccessProbe = std::function<std::optional<AccessState>()>;
void set_access_probe(AccessProbe probe);
std::optional<AccessState> run_access_probe();

// The handshake's state: a fresh probe, or when it could not run the stored
// state (nothing missing before any).
AccessState probe_handshake_access(const SharedState& shared);

// "授权 authorized={} missing={}\n", with "：{detail}" before the line feed
// when the state carries a detail.
std::string access_log_line(const AccessState& state);
void log_access(const AccessState& state);

// Compares a freshly probed state with the stored one; on a change stores it,
// logs it and writes the "access" line. Starts the watcher when something is
// missing and none runs. Before the first handshake it changes nothing.
void report_access(const SharedState& shared, AccessState state);

// Stores the handshake's state without comparison or notification.
void store_handshake_access(const SharedState& shared, AccessState state);

void spawn_access_watcher(const SharedState& shared);
void watch_access(const SharedState& shared);

// Probes again when the reply's reason or observation error names a missing
// permission.
void recheck_access_after_reply(const Reply& reply, const SharedState& shared);

// Whether `text` is `code` or starts with `code` followed by ':'.
bool text_names_code(std::string_view text, std::string_view code);

}  // namespace serve

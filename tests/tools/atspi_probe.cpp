// Test tool: lists what the accessibility client sees, one JSON line per item.
//   atspi-probe apps | frames | children BUS PATH
//   atspi-probe tree TITLE fast|plain TIMEOUT_MS [MAX_NODES MAX_DEPTH]
// "tree" reads the frame titled TITLE with no limits (or these two) and
// prints its nodes and completeness on one line; "plain" reads it once with single calls over the
// bus only, as the reference that the faster paths must match, "fast" reads
// it twice (the first read sets up what the second uses) and prints the
// second. TIMEOUT_MS is the call time-out. Standard error carries the
// client's own diagnostic lines.
#include <cstdio>
#include <cstring>
#include <string>

#include "backend/stderr_line.h"
#include "linux/backend.h"
#include "linux/atspi/app_facts.h"
#include "linux/atspi/registry.h"
#include "linux/target_walk.h"
#include "wire/json_writer.h"
#include "wire/reply_encode.h"

using namespace linux_backend;

namespace {

void print(wire::JsonWriter& w) { std::printf("%s\n", w.text().c_str()); }

void print_error(const ProviderError& e) {
    wire::JsonWriter w;
    w.begin_object();
    w.key("error");
    w.string(provider_error_text(e));
    w.end_object();
    print(w);
}

}  // namespace

int main(int argc, char** argv) {
    // The library writes its standard-error lines from a thread of its own:
    // they must be out before the process ends.
    struct FlushAtExit {
        ~FlushAtExit() { backend::flush_stderr_lines(); }
    } flush_at_exit;
    if (argc < 2) {
        std::fprintf(stderr, "usage: atspi-probe apps|frames|children BUS PATH|tree TITLE fast|plain MS [NODES DEPTH]\n");
        return 2;
    }
    std::string cmd = argv[1];
    const bool tree = cmd == "tree" && (argc == 5 || argc == 7);
    if (tree) set_fast_paths_enabled(std::string(argv[3]) != "plain");
    LinuxBackend backend;
    // A busy machine answers slowly; only an application that never answers
    // should cost a time-out.
    set_timeouts(backend, 2000, tree ? static_cast<uint32_t>(std::stoul(argv[4])) : 3000);
    auto conn = a11y_connection(backend);
    if (!conn) {
        std::fprintf(stderr, "%s\n", conn.error().c_str());
        return 1;
    }
    if (cmd == "children" && argc == 4) {
        auto items = get_children(*conn, ObjectRef{argv[2], argv[3]});
        if (!items) {
            print_error(items.error());
            return 0;
        }
        for (const ChildItem& item : *items) {
            if (!item) {
                print_error(item.error());
                continue;
            }
            const ObjectRef& r = *item;
            wire::JsonWriter w;
            w.begin_object();
            w.key("bus");
            w.string(r.bus_name);
            w.key("path");
            w.string(r.path);
            w.end_object();
            print(w);
        }
        return 0;
    }
    auto apps = list_registry_apps(*conn);
    if (!apps) {
        print_error(apps.error());
        return 0;
    }
    if (cmd == "apps") {
        for (const RegistryApp& a : *apps) {
            wire::JsonWriter w;
            w.begin_object();
            w.key("bus");
            w.string(a.root.bus_name);
            w.key("path");
            w.string(a.root.path);
            w.key("pid");
            w.unsigned_integer(a.pid);
            w.end_object();
            print(w);
        }
        return 0;
    }
    if (cmd == "frames") {
        for (const FrameRecord& f : list_frames(*conn, *apps).frames) {
            wire::JsonWriter w;
            w.begin_object();
            w.key("bus");
            w.string(f.object.bus_name);
            w.key("path");
            w.string(f.object.path);
            w.key("name");
            w.string(f.name);
            w.key("pid");
            w.unsigned_integer(f.pid);
            if (f.rect) {
                w.key("rect");
                wire::encode_screen_rect(w, *f.rect);
            }
            w.end_object();
            print(w);
        }
        return 0;
    }
    if (tree) {
        for (const FrameRecord& f : list_frames(*conn, *apps).frames) {
            if (f.name != argv[2]) continue;
            ResolvedTarget target{f.object, {}, std::nullopt, f.pid, std::nullopt};
            wire::ReadLimits limits{4294967295u, 4294967295u, 3600000};
            if (argc == 7) {
                limits.max_nodes = static_cast<uint32_t>(std::stoul(argv[5]));
                limits.max_depth = static_cast<uint32_t>(std::stoul(argv[6]));
            }
            auto read = read_frame_tree(backend, *conn, target, -1, ReadParams{}, limits, false);
            if (read && std::string(argv[3]) != "plain") {
                read = read_frame_tree(backend, *conn, target, -1, ReadParams{}, limits, false);
            }
            if (!read) {
                print_error(read.error());
                return 0;
            }
            wire::JsonWriter w;
            w.begin_object();
            w.key("windowEnabled");
            w.boolean(read->window_enabled);
            w.key("completeness");
            wire::encode_completeness(w, read->completeness);
            w.key("nodes");
            wire::encode_tree_nodes(w, read->nodes);
            w.end_object();
            print(w);
            return 0;
        }
        std::fprintf(stderr, "no frame titled %s\n", argv[2]);
        return 1;
    }
    std::fprintf(stderr, "unknown command %s\n", argv[1]);
    return 2;
}

// "read_tree": a window's accessibility tree, settled on its first read.
#include "linux/ops.h"

#include "linux/window_tree.h"

namespace linux_backend {

using namespace wire;

Reply run_read_tree(const Request& request, LinuxBackend& backend) {
    const auto& p = std::get<ReadTreeParams>(request.op);
    auto tree = read_window_tree(
        backend, p.window, ReadParams{p.root, p.include_value, p.include_state}, p.limits,
        request.foreground);
    if (!tree) return failure_reply(request.id, std::move(tree).error());
    Reply reply;
    reply.id = request.id;
    reply.observation = std::move(tree).value();
    return reply;
}

}  // namespace linux_backend

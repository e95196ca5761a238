// ScreenCast.OpenPipeWireRemote.
#include "linux/portal/pipewire_remote.h"

#include "backend/fill_text.h"
#include "linux/portal/portal_names.h"
#include "linux/portal/portal_texts.h"

namespace linux_backend::portal {

using backend::fill_text;

wire::Result<OwnedFd> open_pipewire_remote(PortalConnection& connection,
                                           std::string_view session_handle) {
    std::string problem = object_path_problem(session_handle);
    if (!problem.empty()) return wire::err(fill_text(texts::kBadSessionPathShort, {problem}));
    bool replied = false;
    OwnedFd fd;
    BusStatus s = connection.connection
                      ->send(MethodCall{names::kService, names::kPath, names::kScreenCast, names::kOpenPipeWireRemote},
                             ObjectPath{std::string(session_handle)}, VariantDict{})
                      .take_with([&](MessageReader& r) {
                          replied = true;
                          // The descriptor belongs to the message: we keep a duplicate.
                          return r.read_body(fd);
                      });
    if (!s) {
        std::string_view step = replied ? texts::kReadRemoteStep : texts::kOpenRemoteStep;
        return wire::err(fill_text(texts::kStepFailed, {step, s.error().description()}));
    }
    return fd;
}

}  // namespace linux_backend::portal

// Admission: whether a request belongs to the bound host and connection, is
// well targeted, not cancelled and not past its deadline.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "wire/request.h"
#include "serve/server_shared.h"

namespace serve {

using namespace wire;

// None when admitted, else the refusal text. Pure.
std::optional<std::string> admit_request(const Request& request,
                                         const std::optional<Binding>& binding, bool cancelled,
                                         int64_t now_ms);

// None, "host_mismatch" or "host_epoch_mismatch".
std::optional<std::string> check_host(const Request& request, const Binding& binding);

}  // namespace serve

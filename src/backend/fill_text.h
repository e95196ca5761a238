// Message templates with "{}" placeholders, filled in order.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace backend {

// Replaces each "{}" of `templ` with the next argument. Arguments are not
// scanned again, so a "{}" inside one stays as it is; placeholders beyond the
// arguments stay as "{}".
std::string fill_text(std::string_view templ, std::initializer_list<std::string_view> args);

}  // namespace backend

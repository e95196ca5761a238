// Filling "{}" placeholders.
#include "backend/fill_text.h"

namespace backend {

std::string fill_text(std::string_view templ, std::initializer_list<std::string_view> args) {
    std::string out;
    out.reserve(templ.size() + 32);
    const std::string_view* next = args.begin();
    size_t pos = 0;
    while (pos < templ.size()) {
        size_t hole = templ.find("{}", pos);
        if (hole == std::string_view::npos || next == args.end()) break;
        out.append(templ.substr(pos, hole - pos));
        out.append(*next++);
        pos = hole + 2;
    }
    out.append(templ.substr(pos));
    return out;
}

}  // namespace backend

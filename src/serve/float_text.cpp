// The wire's text form of a 64-bit float.
#include "serve/float_text.h"

#include <charconv>
#include <cmath>

namespace serve {

void append_float_text(std::string& out, double x) {
    if (std::signbit(x)) {
        out.push_back('-');
        x = -x;
    }
    if (x == 0) {
        out.append("0.0");
        return;
    }
    // Shortest round-trip digits in scientific form, "d.ddde+XX".
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
    size_t e_pos = sci.find('e');
    char digits[32];
    size_t n = 0;
    for (size_t i = 0; i < e_pos; ++i) {
        if (sci[i] != '.') digits[n++] = sci[i];
    }
    int exp10 = 0;
    std::from_chars(sci.data() + e_pos + (sci[e_pos + 1] == '+' ? 2 : 1), sci.data() + sci.size(),
                    exp10);
    // `digits` times 10^(exp10 - n + 1); the decimal point falls after
    // exp10 + 1 digits.
    if (x >= 1e-5 && x < 1e16) {
        int point = exp10 + 1;
        if (point <= 0) {
            out.append("0.");
            out.append(static_cast<size_t>(-point), '0');
            out.append(digits, n);
        } else if (static_cast<size_t>(point) >= n) {
            out.append(digits, n);
            out.append(static_cast<size_t>(point) - n, '0');
            out.append(".0");
        } else {
            out.append(digits, static_cast<size_t>(point));
            out.push_back('.');
            out.append(digits + point, n - static_cast<size_t>(point));
        }
        return;
    }
    out.push_back(digits[0]);
    if (n > 1) {
        out.push_back('.');
        out.append(digits + 1, n - 1);
    }
    out.push_back('e');
    char ebuf[8];
    auto eres = std::to_chars(ebuf, ebuf + sizeof ebuf, exp10);
    out.append(ebuf, eres.ptr);
}

}  // namespace serve

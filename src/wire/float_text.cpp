// The text forms of a 64-bit float.
#include "wire/float_text.h"

#include <charconv>
#include <cmath>

namespace wire {
namespace {

// The shortest round-trip decimal digits of a finite x > 0: x is
// d1.d2...dn times 10^exp10.
struct Digits {
    char digits[32];
    size_t n = 0;
    int exp10 = 0;
};

Digits shortest_digits(double x) {
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
    size_t e_pos = sci.find('e');
    Digits d;
    for (size_t i = 0; i < e_pos; ++i) {
        if (sci[i] != '.') d.digits[d.n++] = sci[i];
    }
    std::from_chars(sci.data() + e_pos + (sci[e_pos + 1] == '+' ? 2 : 1), sci.data() + sci.size(), d.exp10);
    return d;
}

// The digits with the decimal point after `exp10 + 1` of them; `whole_suffix`
// ends a number without a fraction.
void append_fixed(std::string& out, const Digits& d, std::string_view whole_suffix) {
    int point = d.exp10 + 1;
    if (point <= 0) {
        out.append("0.");
        out.append(static_cast<size_t>(-point), '0');
        out.append(d.digits, d.n);
    } else if (static_cast<size_t>(point) >= d.n) {
        out.append(d.digits, d.n);
        out.append(static_cast<size_t>(point) - d.n, '0');
        out.append(whole_suffix);
    } else {
        out.append(d.digits, static_cast<size_t>(point));
        out.push_back('.');
        out.append(d.digits + point, d.n - static_cast<size_t>(point));
    }
}

}  // namespace

void append_float_text(std::string& out, double x) {
    if (std::signbit(x)) {
        out.push_back('-');
        x = -x;
    }
    if (x == 0) {
        out.append("0.0");
        return;
    }
    Digits d = shortest_digits(x);
    if (x >= 1e-5 && x < 1e16) {
        append_fixed(out, d, ".0");
        return;
    }
    out.push_back(d.digits[0]);
    if (d.n > 1) {
        out.push_back('.');
        out.append(d.digits + 1, d.n - 1);
    }
    out.push_back('e');
    char ebuf[8];
    auto eres = std::to_chars(ebuf, ebuf + sizeof ebuf, d.exp10);
    out.append(ebuf, eres.ptr);
}

std::string plain_decimal_text(double x) {
    if (std::isnan(x)) return "NaN";
    std::string out;
    if (std::signbit(x)) {
        out.push_back('-');
        x = -x;
    }
    if (std::isinf(x)) return out + "inf";
    if (x == 0) return out + "0";
    append_fixed(out, shortest_digits(x), "");
    return out;
}

}  // namespace wire

// The wire's text form of a 64-bit float.
#pragma once

#include <string>

namespace serve {

// Appends the shortest decimal form that reads back as the same double,
// always with a fraction or an exponent: fixed notation when
// 1e-5 <= |x| < 1e16 ("0.00001", "1.0"), otherwise "1e16", "1.5e-7", "-2.5e-8"
// (no plus sign, no leading zeros in the exponent). Not for non-finite values.
void append_float_text(std::string& out, double x);

}  // namespace serve

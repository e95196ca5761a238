// The text forms of a 64-bit float: the wire's, and plain decimal for messages.
#pragma once

#include <string>

namespace wire {

// Appends the shortest decimal form that reads back as the same double,
// always with a fraction or an exponent: fixed notation when
// 1e-5 <= |x| < 1e16 ("0.00001", "1.0"), otherwise "1e16", "1.5e-7", "-2.5e-8"
// (no plus sign, no leading zeros in the exponent). Not for non-finite values.
void append_float_text(std::string& out, double x);

// The shortest decimal form that reads back as the same double, never with
// an exponent and without a fraction when there is none: "1", "0.5",
// "100000000000000000000", "0.000001". "NaN", "inf" and "-inf" otherwise.
std::string plain_decimal_text(double x);

}  // namespace wire

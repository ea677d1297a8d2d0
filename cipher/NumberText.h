// Number texts and 8-bit character codes.
//
// The header carries the job seeds as decimal texts, so both conversions are
// part of the file format: NumberText is "%.15g" in the C locale, and
// TextNumber reads only the plain decimal prefix of a text (no exponent).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace coffrix {

// At most 15 significant digits, "." as the point, no trailing zeros after
// it; whole numbers below 10^15 print as their plain digits, larger or tiny
// values in exponent form.
std::string NumberText(double x);

// Skips leading blanks and tabs, then reads the longest [+-]digits[.digits]
// prefix that holds a digit. 0 when there is none or when the value lies
// beyond the range of a double. Never fails.
double TextNumber(std::string_view text);

// Latin-1: a character's code is its byte value.
inline int CharCode(char c) { return static_cast<unsigned char>(c); }
inline char CodeChar(int code) { return static_cast<char>(static_cast<unsigned char>(code)); }

}  // namespace coffrix

/*
 * Converts the job seeds between doubles and the decimal texts stored in the header. A seed
 * survives only if NumberText's output reads back through TextNumber to the same value.
 */
#include "cipher/NumberText.h"

#include <charconv>
#include <system_error>

namespace coffrix {

std::string NumberText(double x)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, x,
                                      std::chars_format::general, 15);
    return std::string(buffer, result.ptr);
}

double TextNumber(std::string_view text)
{
    std::size_t pos = 0;
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t'))
        ++pos;

    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    // The digits start after the sign, so from_chars never sees it: "  -12.50x" parses "12.50" and
    // returns -12.5.
    const std::size_t numberStart = pos;
    bool anyDigit = false;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        ++pos;
        anyDigit = true;
    }
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            ++pos;
            anyDigit = true;
        }
    }
    if (!anyDigit)
        return 0;

    // from_chars takes no sign of its own in this form; the sign is applied
    // afterwards, which is exact for binary floating point.
    double value = 0;
    const auto result = std::from_chars(text.data() + numberStart, text.data() + pos,
                                        value, std::chars_format::fixed);
    // A value beyond a double's range reports an error here and so reads as 0.
    if (result.ec != std::errc())
        return 0;
    return negative ? -value : value;
}

}  // namespace coffrix

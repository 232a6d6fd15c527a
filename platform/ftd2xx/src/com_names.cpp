#include "com_names.h"

#include "backend.h"

#include <cctype>

namespace ftd2xx {
namespace {

// vendorProduct refuses any vendor field other than this one, so other vendors' ids give nullopt.
constexpr uint16_t kFtdiVendor = 0x0403;

// Product ids of the chips with several interfaces, whose serial numbers
// end in the interface letter.
constexpr uint16_t kMultiInterface[] = {0x6010, 0x6011, 0x6048};

char upper(char c)
{
    // The cast to unsigned char keeps std::toupper defined for chars with the high bit set.
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

bool startsWithNoCase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (upper(text[i]) != upper(prefix[i]))
            return false;
    }
    return true;
}

std::optional<unsigned> decimal(std::string_view digits, unsigned max)
{
    // At most three digits, so the value cannot overflow before the max check. A leading zero is
    // refused, so "COM0" and "COM05" fail. With max 256, "256" passes and "257" fails.
    if (digits.empty() || digits.size() > 3 || digits[0] == '0')
        return std::nullopt;
    unsigned value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > max)
        return std::nullopt;
    return value;
}

// Four hex digits after prefix ("VID_0403").
std::optional<uint16_t> hexId(std::string_view field, std::string_view prefix)
{
    // The length must be exact: "VID_0403" is the prefix plus four digits, so "VID_403" and
    // "VID_04030" both fail.
    if (field.size() != prefix.size() + 4 || !startsWithNoCase(field, prefix))
        return std::nullopt;
    unsigned value = 0;
    for (char c : field.substr(prefix.size())) {
        const char u = upper(c);
        unsigned digit;
        if (u >= '0' && u <= '9') {
            digit = static_cast<unsigned>(u - '0');
        } else if (u >= 'A' && u <= 'F') {
            digit = static_cast<unsigned>(u - 'A' + 10);
        } else {
            return std::nullopt;
        }
        value = value * 16 + digit;
    }
    return static_cast<uint16_t>(value);
}

// Splits "VID_0403<sep>PID_6001<sep>rest" (rest may be absent).
bool vendorProduct(std::string_view ids, char sep, uint16_t &product, std::string_view &rest)
{
    const std::size_t first = ids.find(sep);
    if (first == std::string_view::npos)
        return false;
    const auto vendor = hexId(ids.substr(0, first), "VID_");
    const std::string_view afterVendor = ids.substr(first + 1);
    const std::size_t second = afterVendor.find(sep);
    // When second is npos, substr takes the whole remainder, so "VID_0403+PID_6001" still parses,
    // with an empty rest.
    const auto pid = hexId(afterVendor.substr(0, second), "PID_");
    if (!vendor || !pid || *vendor != kFtdiVendor)
        return false;
    product = *pid;
    rest = second == std::string_view::npos ? std::string_view{} : afterVendor.substr(second + 1);
    return true;
}

bool isMultiInterface(uint16_t productId)
{
    for (uint16_t p : kMultiInterface) {
        if (p == productId)
            return true;
    }
    return false;
}

std::string serialOf(std::string_view text)
{
    // Windows makes up an instance part such as "5&2B7F2A0&0&2" for a device
    // without a serial number.
    if (text.find('&') != std::string_view::npos)
        return {};
    // Longer serial numbers are cut to kSerialMax characters.
    return std::string(text.substr(0, kSerialMax));
}

}  // namespace

std::optional<std::string> canonicalComName(std::string_view name)
{
    if (startsWithNoCase(name, "\\\\.\\"))
        name.remove_prefix(4);
    if (!startsWithNoCase(name, "COM"))
        return std::nullopt;
    const auto number = decimal(name.substr(3), kMaxComPort);
    if (!number)
        return std::nullopt;
    // Rebuilding from the number gives one spelling: "\\\\.\\com7" becomes "COM7".
    return "COM" + std::to_string(*number);
}

std::optional<FtdiInstance> parseFtdiInstanceId(std::string_view id)
{
    FtdiInstance out;
    std::string_view rest;
    if (startsWithNoCase(id, "FTDIBUS\\")) {
        id.remove_prefix(8);
        const std::size_t slash = id.find('\\');
        // If there is no backslash, slash is npos and the whole id is parsed.
        if (!vendorProduct(id.substr(0, slash), '+', out.productId, rest))
            return std::nullopt;
        // rest: the serial number and the interface letter.
        if (!isMultiInterface(out.productId) && !rest.empty() && upper(rest.back()) == 'A' &&
            rest.find('&') == std::string_view::npos)
            rest.remove_suffix(1);
        // For example, "A12345BCA" under product 6001 loses its trailing A and becomes "A12345BC".
        // Under 6010 it keeps the A.
        out.serial = serialOf(rest);
        return out;
    }
    if (startsWithNoCase(id, "USB\\")) {
        id.remove_prefix(4);
        const std::size_t slash = id.find('\\');
        // The USB form needs an instance part after the ids; without one it is refused.
        if (slash == std::string_view::npos)
            return std::nullopt;
        std::string_view extra;
        // A composite device's interface ("&MI_00") names no serial number.
        if (!vendorProduct(id.substr(0, slash), '&', out.productId, extra))
            return std::nullopt;
        // A non-empty extra such as "MI_00" marks an interface of a composite device, so the
        // serial is left empty.
        out.serial = extra.empty() ? serialOf(id.substr(slash + 1)) : std::string{};
        return out;
    }
    return std::nullopt;
}

}  // namespace ftd2xx

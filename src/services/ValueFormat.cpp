#include "services/ValueFormat.h"

#include "services/S7StringText.h"

#include <charconv>
#include <memory>

#include <fmt/format.h>

namespace {

constexpr std::uint8_t stringTagType = 19;

// Reads the value with its typed getter and prints it widened to `Shown`. The output
// starts at zero and the getter's verdict is not consulted, so a refused value reads 0.
template <typename Shown, typename Raw>
std::string formatNumber(const qelm_s7_value* value, qelm_s7_status (*getter)(const qelm_s7_value*, Raw*))
{
    Raw raw{};
    getter(value, &raw);
    return fmt::format("{}", static_cast<Shown>(raw));
}

// The shortest text that reads back to the same number, fixed or exponent form,
// whichever is shorter. fmt prefers the fixed form over a wider range, so it would
// show 100000.0f as "100000" where the standard formatting shows "1e+05".
template <typename Float>
std::string formatFloat(const qelm_s7_value* value, qelm_s7_status (*getter)(const qelm_s7_value*, Float*))
{
    Float raw{};
    getter(value, &raw);
    char text[64]; // the longest shortest form of a double, "-2.2250738585072014e-308", is 24
    const std::to_chars_result result = std::to_chars(text, text + sizeof text, raw);
    return std::string(text, result.ptr);
}

std::string formatBool(const qelm_s7_value* value)
{
    std::uint8_t raw = 0;
    qelm_s7_value_get_bool(value, &raw);
    return raw == 1 ? "true" : "false";
}

std::string formatWString(const qelm_s7_value* value)
{
    const char* data = nullptr;
    std::uint32_t length = 0;
    qelm_s7_value_get_wstring(value, &data, &length);
    // The bytes stay the value's; only a copy leaves here.
    return data != nullptr ? std::string(data, length) : std::string();
}

// The STRING's maximum length, its first element; 0 when it has none.
std::uint8_t s7StringMaxLength(const qelm_s7_value* value)
{
    qelm_s7_value* first = nullptr;
    std::uint8_t maxLength = 0;
    if (qelm_s7_value_array_get(value, 0, &first) == QELM_S7_OK)
        qelm_s7_value_get_usint(first, &maxLength);
    return maxLength;
}

std::string formatS7String(const qelm_s7_value* value)
{
    char* converted = nullptr;
    if (qelm_s7_value_get_s7string(value, &converted) != QELM_S7_OK)
        return {};
    const std::unique_ptr<char, decltype(&qelm_s7_free)> owned(converted, &qelm_s7_free);
    const std::string_view bytes(owned.get());
    const std::uint8_t maxLength = s7StringMaxLength(value);
    return s7StringText(bytes, maxLength != 0 && bytes.size() >= maxLength);
}

} // namespace

std::string formatTagValue(const qelm_s7_value* value, std::uint8_t tagType)
{
    if (tagType == stringTagType)
        return formatS7String(value);

    switch (qelm_s7_value_type(value)) {
    case QELM_S7_TYPE_BOOL:
        return formatBool(value);
    case QELM_S7_TYPE_USINT:
        return formatNumber<std::uint32_t>(value, qelm_s7_value_get_usint);
    case QELM_S7_TYPE_UINT:
        return formatNumber<std::uint32_t>(value, qelm_s7_value_get_uint);
    case QELM_S7_TYPE_UDINT:
        return formatNumber<std::uint32_t>(value, qelm_s7_value_get_udint);
    case QELM_S7_TYPE_ULINT:
        return formatNumber<std::uint64_t>(value, qelm_s7_value_get_ulint);
    case QELM_S7_TYPE_SINT:
        return formatNumber<std::int32_t>(value, qelm_s7_value_get_sint);
    case QELM_S7_TYPE_INT:
        return formatNumber<std::int32_t>(value, qelm_s7_value_get_int);
    case QELM_S7_TYPE_DINT:
        return formatNumber<std::int32_t>(value, qelm_s7_value_get_dint);
    case QELM_S7_TYPE_LINT:
        return formatNumber<std::int64_t>(value, qelm_s7_value_get_lint);
    case QELM_S7_TYPE_BYTE:
        return formatNumber<std::uint32_t>(value, qelm_s7_value_get_byte);
    case QELM_S7_TYPE_WORD:
        return formatNumber<std::uint32_t>(value, qelm_s7_value_get_word);
    case QELM_S7_TYPE_DWORD:
        return formatNumber<std::uint32_t>(value, qelm_s7_value_get_dword);
    case QELM_S7_TYPE_LWORD:
        return formatNumber<std::uint64_t>(value, qelm_s7_value_get_lword);
    case QELM_S7_TYPE_REAL:
        return formatFloat(value, qelm_s7_value_get_real);
    case QELM_S7_TYPE_LREAL:
        return formatFloat(value, qelm_s7_value_get_lreal);
    case QELM_S7_TYPE_TIMESTAMP:
        return formatNumber<std::int64_t>(value, qelm_s7_value_get_timestamp);
    case QELM_S7_TYPE_TIMESPAN:
        return formatNumber<std::int64_t>(value, qelm_s7_value_get_timespan);
    case QELM_S7_TYPE_WSTRING:
        return formatWString(value);
    default:
        return {};
    }
}

/*
 * Splits tag names into the components the tree shows, and matches filter text regardless of case.
 * splitTagPath walks the path once, cutting names at dots and brackets, and hands each bracket's
 * inside to addIndexes. containsIgnoreCase compares through a tolower table built once, on first
 * use.
 */
#include "Views/TagPath.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace {

void addSegment(std::vector<std::string>& components, std::string_view segment)
{
    // So "a..b" or a leading dot adds nothing.
    if (!segment.empty())
        components.emplace_back(segment);
}

// Each comma-separated part of the text between the brackets, untrimmed, as "[part]".
void addIndexes(std::vector<std::string>& components, std::string_view inside)
{
    for (;;) {
        const std::size_t comma = inside.find(',');
        // With no comma, substr takes the whole rest. So "[]" yields "[]", and "1,,2" gives [1],
        // [], [2].
        components.push_back("[" + std::string(inside.substr(0, comma)) + "]");
        if (comma == std::string_view::npos)
            return;
        inside.remove_prefix(comma + 1);
    }
}

// The C library's tolower as a table: the filter runs it over every path of the tree
// on each keystroke.
const std::array<unsigned char, 256>& lowerTable() noexcept
{
    static const std::array<unsigned char, 256> table = [] {
        std::array<unsigned char, 256> t{};
        for (int c = 0; c < 256; ++c)
            t[static_cast<std::size_t>(c)] = static_cast<unsigned char>(std::tolower(c));
        return t;
    }();
    return table;
}

} // namespace

std::vector<std::string> splitTagPath(std::string_view path)
{
    std::vector<std::string> components;
    splitTagPath(path, components);
    return components;
}

void splitTagPath(std::string_view path, std::vector<std::string>& components)
{
    components.clear();
    std::size_t start = 0;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] == '.') {
            addSegment(components, path.substr(start, i - start));
            start = i + 1;
        } else if (path[i] == '[') {
            addSegment(components, path.substr(start, i - start));
            const std::size_t close = path.find(']', i + 1);
            if (close == std::string_view::npos) {
                // For example, "a[1" gives a, then [1.
                components.emplace_back(path.substr(i));
                return;
            }
            addIndexes(components, path.substr(i + 1, close - i - 1));
            // The loop's increment resumes just past the "]", so "a[1]b" gives a, [1], b.
            i = close;
            start = close + 1;
        }
    }
    addSegment(components, path.substr(start));
}

bool containsIgnoreCase(std::string_view haystack, std::string_view needle) noexcept
{
    const auto& lower = lowerTable();
    const auto equal = [&lower](char a, char b) {
        return lower[static_cast<unsigned char>(a)] == lower[static_cast<unsigned char>(b)];
    };
    if (needle.empty())
        return true;
    if (haystack.size() < needle.size())
        return false;
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end(), equal) != haystack.end();
}

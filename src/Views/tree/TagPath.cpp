/*
 * Finds a lowered text inside bytes fed in pieces, using a prefix-function matcher whose state can
 * be resumed across pieces. For texts of up to 255 bytes it also builds a full state-by-byte
 * transition table. Lowering always goes through one 256-entry table built from tolower on first
 * use. containsIgnoreCase builds a matcher and feeds the whole haystack from state 0. splitTagPath
 * copies each component into its own string.
 */
#include "Views/tree/TagPath.h"

#include <array>
#include <cctype>

namespace {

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
    // The copy is needed because a component of a bracket with several indexes lives only during
    // the call.
    forEachTagPathComponent(path, [&components](std::string_view component, bool) { components.emplace_back(component); });
    return components;
}

unsigned char lowerByte(char c) noexcept
{
    return lowerTable()[static_cast<unsigned char>(c)];
}

PathMatcher::PathMatcher(std::string_view text) : lowered(text.size(), '\0'), fallback(text.size(), 0)
{
    const auto& lower = lowerTable();
    for (std::size_t i = 0; i < text.size(); ++i)
        lowered[i] = static_cast<char>(lower[static_cast<unsigned char>(text[i])]);
    // Prefix function: for "abab" the fallbacks come out 0, 0, 1, 2.
    State length = 0;
    for (std::size_t i = 1; i < lowered.size(); ++i) {
        while (length > 0 && lowered[i] != lowered[length])
            length = fallback[length - 1];
        if (lowered[i] == lowered[length])
            ++length;
        fallback[i] = length;
    }
    for (std::size_t byte = 0; byte < 256; ++byte)
        opening[byte] = !lowered.empty() && static_cast<char>(lower[byte]) == lowered[0];
    // Above this length a state no longer fits the table's one-byte entries.
    if (lowered.size() > tabledUpTo)
        return;
    const std::size_t full = lowered.size();
    next.assign((full + 1) * 256, 0);
    for (std::size_t state = 0; state <= full; ++state) {
        for (std::size_t byte = 0; byte < 256; ++byte) {
            std::uint8_t& to = next[state * 256 + byte];
            if (state == full)
                to = static_cast<std::uint8_t>(full);
            else if (static_cast<char>(lower[byte]) == lowered[state])
                to = static_cast<std::uint8_t>(state + 1);
            else
                to = state == 0 ? 0 : next[fallback[state - 1] * 256 + byte];
        }
    }
}

PathMatcher::State PathMatcher::feed(State state, std::string_view bytes) const noexcept
{
    // If no byte can start the text, the state never leaves 0, so one cheap scan replaces the
    // stepping.
    if (state == 0) {
        bool opens = false;
        for (const char byte : bytes)
            opens |= opening[static_cast<unsigned char>(byte)];
        if (!opens)
            return 0;
    }
    if (!next.empty()) {
        for (const char byte : bytes)
            state = next[state * 256 + static_cast<unsigned char>(byte)];
        return state;
    }
    const auto& lower = lowerTable();
    const State full = matched();
    for (const char byte : bytes) {
        // Once the text has occurred, the rest of the bytes cannot change the result.
        if (state == full)
            return state;
        const char c = static_cast<char>(lower[static_cast<unsigned char>(byte)]);
        while (state > 0 && c != lowered[state])
            state = fallback[state - 1];
        if (c == lowered[state])
            ++state;
    }
    return state;
}

bool containsIgnoreCase(std::string_view haystack, std::string_view needle)
{
    const PathMatcher matcher(needle);
    return matcher.feed(0, haystack) == matcher.matched();
}

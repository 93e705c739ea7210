#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The components of a tag name below its block, left to right: "motor.speed" gives
// motor, speed; "values[2,3]" gives values, [2], [3]. Dots separate names, every index
// of a bracket becomes its own "[i]"; empty names give nothing; an unterminated "["
// keeps the rest of the path, from the "[" on, as the last component.
std::vector<std::string> splitTagPath(std::string_view path);

// The same, handing each component to `add` as (component, inPath). With inPath true
// the component is a piece of `path` itself; otherwise (an index of a bracket with
// several) it lives only during the call.
template <typename Add>
void forEachTagPathComponent(std::string_view path, Add&& add)
{
    const auto addSegment = [&](std::size_t from, std::size_t to) {
        if (to > from)
            add(path.substr(from, to - from), true);
    };
    std::size_t start = 0;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] == '.') {
            addSegment(start, i);
            start = i + 1;
        } else if (path[i] == '[') {
            addSegment(start, i);
            const std::size_t close = path.find(']', i + 1);
            if (close == std::string_view::npos) {
                add(path.substr(i), true);
                return;
            }
            const std::string_view inside = path.substr(i + 1, close - i - 1);
            if (inside.find(',') == std::string_view::npos) {
                add(path.substr(i, close - i + 1), true);
            } else {
                // Each comma-separated part, untrimmed, as "[part]".
                std::string index;
                for (std::size_t from = 0;;) {
                    const std::size_t comma = inside.find(',', from);
                    index.assign("[").append(inside.substr(from, comma - from)).append("]");
                    add(std::string_view(index), false);
                    if (comma == std::string_view::npos)
                        break;
                    from = comma + 1;
                }
            }
            i = close;
            start = close + 1;
        }
    }
    addSegment(start, path.size());
}

// Finds a text in a path that is fed piece by piece, bytes compared after the C
// library's tolower: a node's path is its parent's path, a separator and its own
// name, so the tree's filter feeds each name once, from the state its parent's path
// left, and never builds a path.
class PathMatcher {
public:
    // How much of the text the end of the bytes fed so far matches; matched() once
    // the text has occurred, which stays so whatever follows.
    using State = std::uint32_t;

    explicit PathMatcher(std::string_view text);
    State matched() const noexcept { return static_cast<State>(lowered.size()); }
    State feed(State state, std::string_view bytes) const noexcept;

private:
    // Up to this length the next state of every state and byte is looked up in a table
    // (at most 256 x 256 bytes); a longer text is matched with the fallbacks alone.
    static constexpr std::size_t tabledUpTo = 255;

    std::string lowered;
    // For each matched length, the longest proper prefix of the text that is also its
    // suffix: where a mismatch resumes, so every byte is looked at a bounded number
    // of times.
    std::vector<State> fallback;
    // (state, byte) -> state; the matched state leads to itself.
    std::vector<std::uint8_t> next;
    // The bytes that match the text's first byte: from state 0, bytes without one of
    // them leave the state at 0, which most names of a tree do, so they are only
    // scanned.
    std::array<bool, 256> opening{};
};

// Whether needle occurs in haystack, bytes compared after tolower; an empty needle
// occurs everywhere.
bool containsIgnoreCase(std::string_view haystack, std::string_view needle);

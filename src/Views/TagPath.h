#pragma once

#include <string>
#include <string_view>
#include <vector>

// The components of a tag name below its block, left to right: "motor.speed" gives
// motor, speed; "values[2,3]" gives values, [2], [3]. Dots separate names, every index
// of a bracket becomes its own "[i]"; empty names give nothing; an unterminated "["
// keeps the rest of the path, from the "[" on, as the last component.
std::vector<std::string> splitTagPath(std::string_view path);
// The same into `components`, which is emptied first; its room is kept for the next
// path, so splitting the names of a whole tag list allocates little.
void splitTagPath(std::string_view path, std::vector<std::string>& components);

// Whether needle occurs in haystack, bytes compared after tolower; an empty needle
// occurs everywhere.
bool containsIgnoreCase(std::string_view haystack, std::string_view needle) noexcept;

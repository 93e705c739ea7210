#pragma once

#include "update/ProgramVersion.h"

#include <nlohmann/json_fwd.hpp>

#include <string>

// Reading the parsed version file: one JSON object with the keys "version_major",
// "version_minor", "version_patch" (numbers) and "url_windows_x64" (a string).

// Throws nlohmann/json's errors for a document that is not an object, a missing key or
// a value of another type than number or boolean, and std::out_of_range for a number
// that an int cannot hold. A fraction is cut toward zero; false reads 0, true 1.
ProgramVersion readVersionNumbers(const nlohmann::json& document);

// Throws nlohmann/json's errors when the key is missing or its value is not a string.
std::string readDownloadUrl(const nlohmann::json& document);

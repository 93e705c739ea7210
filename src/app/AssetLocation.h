#pragma once

#include <filesystem>

// The directory of the running executable; the working directory when the
// system cannot tell.
std::filesystem::path getExecutableDirectory();

// "assets.pak" beside the executable, else in the working directory; when
// neither exists, the one beside the executable, so the reader's error names
// the place a user should look first.
std::filesystem::path findAssetsPackage();

/*
 * Finds the running executable's directory through /proc/self/exe and, from it, the asset package.
 */
#include "app/AssetLocation.h"

#include <unistd.h>

#include <string>

std::filesystem::path getExecutableDirectory() {
    // readlink does not say whether it cut the name: grow until it fits with room to spare.
    std::string buffer(260, '\0');
    for (;;) {
        const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
        // A failed or empty link falls back to the working directory.
        if (n <= 0) return std::filesystem::current_path();
        // A full buffer may mean a cut name: with 260 bytes, n of 260 doubles the buffer to 520
        // and reads again.
        if (static_cast<std::size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(n));
            return std::filesystem::path(buffer).parent_path();
        }
        buffer.assign(buffer.size() * 2, '\0');
    }
}

std::filesystem::path findAssetsPackage() {
    const std::filesystem::path candidates[] = {
        getExecutableDirectory() / "assets.pak",
        std::filesystem::current_path() / "assets.pak",
    };
    for (const auto& candidate : candidates) {
        if (std::filesystem::exists(candidate)) return candidate;
    }
    return candidates[0];
}

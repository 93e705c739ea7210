#pragma once

#include "services/PakFile.h"
#include "PakWriter.h"
#include "pak_test_util.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace app_test {

// Makes the process-wide package (loadable once per process) hold the program's assets
// that `keep` admits, plus `extra`.
inline void loadTestPackage(const std::function<bool(std::string_view)>& keep, std::vector<PakSource> extra)
{
    const PakFile program = PakFile::read(QELM_ASSETS_PAK);
    for (const PakEntry& entry : program.list()) {
        if (keep(entry.name))
            extra.push_back({std::string(entry.name), std::vector<std::uint8_t>(entry.data, entry.data + entry.size)});
    }
    const std::vector<std::uint8_t> bytes = buildPak(std::move(extra));
    const pak_test::TempDir dir;
    PakFile::load(dir.file("assets.pak", bytes).string());
}

} // namespace app_test

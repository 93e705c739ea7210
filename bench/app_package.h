// The program's asset package (font, icons) for the application's benchmarks, which
// share one process: loaded by the first that needs it.
#pragma once

#include "services/PakFile.h"

inline void loadProgramPackage()
{
    static const bool loaded = (PakFile::load(QELM_ASSETS_PAK), true);
    (void)loaded;
}

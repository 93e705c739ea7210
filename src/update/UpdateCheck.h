#pragma once

#include "update/ProgramVersion.h"

#include <string>

// Where the version file comes from: the maker's download server and the system's
// certificate store, unless the environment names others.
struct VersionFileSource {
    std::string url;
    std::string caFile;  // empty: the system's store
};

// QELM_PLEXA_UPDATE_URL and QELM_PLEXA_CA_FILE, where set and not empty, in place of
// the built-in address and the system's store. Reads the environment: main thread.
VersionFileSource versionFileSourceFromEnvironment();

// The latest release as the version file announces it.
struct AvailableVersion {
    ProgramVersion version;
    std::string downloadUrl;  // an https URL that passed downloadUrlRejection
};

// Fetches and reads the version file, logging the version it names. Blocking: runs on
// the job-pool worker. Throws a std::exception whose text says what failed, also when
// the download address is not one the shell may be given.
AvailableVersion fetchAvailableVersion(const VersionFileSource& source);

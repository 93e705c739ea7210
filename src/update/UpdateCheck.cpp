/*
 * Runs the update check end to end: the environment picks the version file's source,
 * fetchVersionFile downloads and parses it, VersionFile reads the release number and download
 * address from it, and downloadUrlRejection vets that address before it is handed back. Every
 * failure leaves as an exception, so a caller gets either a whole AvailableVersion or nothing.
 */
#include "update/UpdateCheck.h"

#include "services/Logger.h"
#include "update/DownloadUrl.h"
#include "update/VersionFile.h"
#include "update/VersionFileFetch.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <stdexcept>

namespace {

// Under a reserved example domain, so no real host is ever contacted by accident.
constexpr const char* builtInVersionFileUrl = "https://downloads.korvel-software.example/korvel-plexa/version-file.json";

std::string environmentOr(const char* name, const char* fallback)
{
    const char* value = std::getenv(name);
    // A variable that is set but empty counts as unset, so "QELM_PLEXA_CA_FILE=" falls back
    // exactly as an absent one does.
    return value != nullptr && *value != '\0' ? value : fallback;
}

} // namespace

VersionFileSource versionFileSourceFromEnvironment()
{
    return {environmentOr("QELM_PLEXA_UPDATE_URL", builtInVersionFileUrl), environmentOr("QELM_PLEXA_CA_FILE", "")};
}

AvailableVersion fetchAvailableVersion(const VersionFileSource& source)
{
    // The empty CA path means the system's store; fetchVersionFile expects null for that, not an
    // empty string.
    const nlohmann::json document =
        fetchVersionFile(source.url.c_str(), source.caFile.empty() ? nullptr : source.caFile.c_str());
    const ProgramVersion version = readVersionNumbers(document);
    Logger::log(LogLevel::Info, "fetched version file: {}.{}.{}", version.major, version.minor, version.patch);
    std::string downloadUrl = readDownloadUrl(document);
    // The version is logged before the address is judged, so a refused URL still leaves the
    // fetched version in the log.
    if (const auto rejection = downloadUrlRejection(downloadUrl))
        throw std::runtime_error("refused download URL: " + *rejection);
    return {version, std::move(downloadUrl)};
}

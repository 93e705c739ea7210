/*
 * Performs the update check's single HTTPS GET with libcurl and parses the body as JSON.
 * fetchVersionFile sets up an easy handle owned by a unique_ptr, whose EasyCleanup releases it on
 * every exit including throws, and points libcurl at writeCallback with a local string as its
 * target, which caps the body at maxVersionFileBytes. After the transfer, libcurl's own result is
 * judged before the HTTP status, and only a body that came with 200 reaches the parser.
 */
#include "update/VersionFileFetch.h"

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

constexpr const char* userAgent = "Qelm-Plexa";
constexpr long connectTimeoutSeconds = 3;
constexpr long transferTimeoutSeconds = 5;
constexpr long httpOk = 200;

struct EasyCleanup {
    void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};

} // namespace

std::size_t writeCallback(char* data, std::size_t size, std::size_t count, void* body) noexcept
{
    try {
        auto& text = *static_cast<std::string*>(body);
        // The bytes still allowed; the min keeps the subtraction from wrapping should the text
        // already exceed the cap. With 65000 bytes held, room is 536.
        const std::size_t room = maxVersionFileBytes - std::min(text.size(), maxVersionFileBytes);
        // Checked as a division, so that size times count cannot wrap around.
        if (size != 0 && count > room / size)
            return 0;
        // Example: with room 536, a chunk of size 1 and count 600 fails the check above and
        // returns 0, which makes libcurl abort with a write error.
        const std::size_t bytes = size * count;
        text.append(data, bytes);
        return bytes;
    } catch (...) {
        // append can throw std::bad_alloc, and no exception may cross back into libcurl's C code;
        // returning 0 aborts the transfer instead.
        return 0;
    }
}

nlohmann::json fetchVersionFile(const char* url, const char* caFile)
{
    // Zeroed so that after the transfer an empty first byte shows libcurl wrote no message, and
    // curl_easy_strerror supplies the text instead.
    char errorBuffer[CURL_ERROR_SIZE] = {};
    const std::unique_ptr<CURL, EasyCleanup> handle(curl_easy_init());
    if (!handle)
        throw std::runtime_error("Cannot initialize curl");
    CURL* curl = handle.get();
    std::string body;

    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    // The result is checked because a libcurl build may not support this option; going on without
    // it would silently drop the system's store.
    if (const CURLcode result = curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
        result != CURLE_OK)
        throw std::runtime_error(std::string("Cannot enable Windows certificate store: ") + curl_easy_strerror(result));
    if (caFile != nullptr) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, caFile);
        curl_easy_setopt(curl, CURLOPT_CAPATH, static_cast<const char*>(nullptr));  // the file alone, not the system's directory besides
    }
    // The file names the address the user is sent to: it must come over a verified
    // channel, so the transfer speaks HTTPS alone whatever address it was given.
    if (const CURLcode result = curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https"); result != CURLE_OK)
        throw std::runtime_error(std::string("Cannot restrict the transfer to HTTPS: ") + curl_easy_strerror(result));
    curl_easy_setopt(curl, CURLOPT_URL, url);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, userAgent);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeCallback);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, connectTimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, transferTimeoutSeconds);
    // Keeps libcurl from using signals for its timeouts, which matters because this runs on a
    // worker thread, not the main one.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // A status of 400 or above ends the transfer with CURLE_HTTP_RETURNED_ERROR, so an error page
    // is never parsed as the version file.
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);

    const CURLcode result = curl_easy_perform(curl);
    long code = 0;
    // Read even after a failure; it stays 0 when no response arrived, which the messages below
    // then show.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);

    if (result == CURLE_HTTP_RETURNED_ERROR)
        throw std::runtime_error("Version file request failed: HTTP " + std::to_string(code));
    if (result != CURLE_OK)
        throw std::runtime_error(errorBuffer[0] != '\0' ? errorBuffer : curl_easy_strerror(result));
    // Catches statuses that are neither errors nor 200, such as 204 or a redirect, which libcurl
    // does not follow unless told to.
    if (code != httpOk)
        throw std::runtime_error("Unexpected version file response: HTTP " + std::to_string(code));
    // An empty body, as a 200 with no content gives, fails here with nlohmann/json's parse error.
    return nlohmann::json::parse(body);
}

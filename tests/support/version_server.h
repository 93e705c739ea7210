// A local HTTPS server for the update check (tests/support/version_server.py): its own
// CA and localhost certificate made at start, fixed routes, a record of the user agent
// of every request. Stopped with the object.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace qelm_test {

struct VersionRoute {
    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    bool silent = false;  // accepts the request and never answers
};

class VersionServer {
public:
    // Throws std::runtime_error when the server does not come up.
    explicit VersionServer(const std::map<std::string, VersionRoute>& routes);
    ~VersionServer();
    VersionServer(const VersionServer&) = delete;
    VersionServer& operator=(const VersionServer&) = delete;

    // "https://127.0.0.1:<port>" followed by `path`.
    std::string url(const std::string& path) const;
    // "http://127.0.0.1:<port>" followed by `path`: the same routes in plain text.
    std::string plainUrl(const std::string& path) const;
    // The CA that signed the server's certificate, and one that signed nothing it serves.
    const std::string& caFile() const { return ca_; }
    const std::string& otherCaFile() const { return otherCa_; }
    // The user agents of the requests for `path` so far, in order.
    std::vector<std::string> userAgents(const std::string& path) const;

private:
    std::filesystem::path dir_;
    std::FILE* input_ = nullptr;  // the server's standard input; closing it stops the server
    std::uint16_t port_ = 0;
    std::uint16_t plainPort_ = 0;
    std::string ca_;
    std::string otherCa_;
};

// A version file naming `major.minor.patch` and `url`, as JSON text.
std::string versionFile(int major, int minor, int patch, const std::string& url);

}  // namespace qelm_test

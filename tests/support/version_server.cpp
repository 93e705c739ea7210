/*
 * Starts the helper script QELM_VERSION_SERVER in a fresh temporary directory and talks to it
 * through files there. The constructor writes routes.json, then waits for the helper to write
 * server.json with its ports and CA paths. userAgents reads requests.log, which the helper appends
 * to. The only other link is the helper's standard input: the destructor closes it with pclose,
 * which also waits for the process, and then removes the directory.
 */
#include "version_server.h"

#include "plcsim_fixture.h"

#include <nlohmann/json.hpp>

#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace qelm_test {
namespace {

// The constructor checks for server.json every 10 ms, so 30 s allows about 3000 checks.
constexpr auto kStartTimeout = std::chrono::seconds(30);

std::filesystem::path makeTempDir() {
    // mkdtemp replaces the trailing six X characters in place, so pattern ends up holding the path
    // of the directory it created.
    std::string pattern = (std::filesystem::temp_directory_path() / "qelm-version-server-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("version server: no temporary directory");
    return pattern;
}

}  // namespace

VersionServer::VersionServer(const std::map<std::string, VersionRoute>& routes) : dir_(makeTempDir()) {
    nlohmann::json table = nlohmann::json::object();
    for (const auto& [path, route] : routes) {
        nlohmann::json headers = nlohmann::json::object();
        for (const auto& [name, value] : route.headers) headers[name] = value;
        // Headers go into a JSON object, so a name that appears twice keeps only its last value.
        table[path] = {{"status", route.status}, {"body", route.body}, {"headers", headers}, {"silent", route.silent}};
    }
    // The temporary stream is flushed and closed at the end of this statement, before the helper
    // is started.
    std::ofstream(dir_ / "routes.json") << table.dump();

    // The directory is wrapped in single quotes because popen passes the command to the shell.
    const std::string command = python() + " " + QELM_VERSION_SERVER + " '" + dir_.string() + "'";
    input_ = popen(command.c_str(), "w");
    if (input_ == nullptr) throw std::runtime_error("version server: cannot run " + command);
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    // The constructor waits only for the file to exist; on timeout it closes the helper and
    // removes the directory before throwing.
    while (!std::filesystem::exists(dir_ / "server.json")) {
        if (std::chrono::steady_clock::now() > deadline) {
            pclose(input_);
            std::filesystem::remove_all(dir_);
            throw std::runtime_error("version server did not start");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const nlohmann::json info = nlohmann::json::parse(std::ifstream(dir_ / "server.json"));
    // at throws if a key is missing, which fails construction.
    port_ = info.at("port").get<std::uint16_t>();
    plainPort_ = info.at("plain_port").get<std::uint16_t>();
    ca_ = info.at("ca").get<std::string>();
    otherCa_ = info.at("other_ca").get<std::string>();
}

VersionServer::~VersionServer() {
    pclose(input_);
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(dir_, ignored);
}

std::string VersionServer::url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
}

std::string VersionServer::plainUrl(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(plainPort_) + path;
}

// Rereads the whole log on each call, so it sees every request so far. A missing log gives an
// empty list.
std::vector<std::string> VersionServer::userAgents(const std::string& path) const {
    std::ifstream log(dir_ / "requests.log");
    std::vector<std::string> agents;
    for (std::string line; std::getline(log, line);) {
        const auto tab = line.find('\t');
        // A line is "PATH\tAGENT", and only an exact path match counts. Example: "/v.json\tqelm/1"
        // for "/v.json" yields "qelm/1".
        if (tab != std::string::npos && line.compare(0, tab, path) == 0) agents.push_back(line.substr(tab + 1));
    }
    return agents;
}

std::string versionFile(int major, int minor, int patch, const std::string& url) {
    return nlohmann::json{{"version_major", major}, {"version_minor", minor}, {"version_patch", patch},
                          {"url_windows_x64", url}}
        .dump();
}

}  // namespace qelm_test

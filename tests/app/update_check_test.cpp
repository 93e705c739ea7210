// The update check against a local HTTPS server with a CA of its own: one table of
// version files and server answers, each read through the same fetch as the program's.
#include "update/UpdateCheck.h"
#include "update/VersionFileFetch.h"
#include "version_server.h"

#include <gtest/gtest.h>

#include <exception>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using qelm_test::VersionRoute;
using qelm_test::versionFile;

const std::string downloadUrl = "https://downloads.korvel-software.example/korvel-plexa/setup.exe";

// A version file for 2.0.0 padded with spaces to `bytes`.
std::string paddedVersionFile(std::size_t bytes)
{
    // A size below the body's length would cut the JSON rather than pad it. The trailing spaces
    // are JSON whitespace, so with maxVersionFileBytes the body stays valid at exactly the limit,
    // and one byte more must be refused.
    std::string body = versionFile(2, 0, 0, downloadUrl);
    body.resize(bytes, ' ');
    return body;
}

std::string numbers(const std::string& major, const std::string& minor, const std::string& patch)
{
    // The values go in as raw text, so a case can put a fraction, a boolean, a quoted string or an
    // out-of-range integer where a number is expected.
    return R"({"version_major": )" + major + R"(, "version_minor": )" + minor + R"(, "version_patch": )" + patch +
           R"(, "url_windows_x64": ")" + downloadUrl + R"("})";
}

// A case expects either a version or an error fragment; otherCa and plainText only change how the
// test builds the source, not the route served.
struct Case {
    std::string path;
    VersionRoute route;
    std::optional<ProgramVersion> version;  // expected result, or
    std::string error;                      // a part of the failure's text
    bool otherCa = false;                   // trust a CA that did not sign the server
    bool plainText = false;                 // ask the server's plain-HTTP port
};

Case found(std::string path, std::string body, ProgramVersion version)
{
    return {std::move(path), {200, std::move(body), {}, false}, version, {}};
}

Case fails(std::string path, VersionRoute route, std::string error)
{
    return {std::move(path), std::move(route), std::nullopt, std::move(error)};
}

VersionRoute ok(std::string body) { return {200, std::move(body), {}, false}; }

const std::vector<Case>& cases()
{
    // Built once and shared by the server setup and both test loops. The /fraction-and-boolean row
    // expects 1.9 and true to be read as 1 and 1, giving 1.1.3. /equal appears twice; the second
    // row only changes the CA the client trusts.
    static const std::vector<Case> table{
        found("/equal", versionFile(1, 1, 2, downloadUrl), {1, 1, 2}),
        found("/newer-patch", versionFile(1, 1, 3, downloadUrl), {1, 1, 3}),
        found("/newer-minor", versionFile(1, 2, 0, downloadUrl), {1, 2, 0}),
        found("/newer-major", versionFile(2, 0, 0, downloadUrl), {2, 0, 0}),
        found("/older", versionFile(1, 0, 9, downloadUrl), {1, 0, 9}),
        found("/fraction-and-boolean", numbers("1.9", "true", "3"), {1, 1, 3}),
        found("/largest-body", paddedVersionFile(maxVersionFileBytes), {2, 0, 0}),
        fails("/string-number", ok(numbers(R"("2")", "0", "0")), "type must be number, but is string"),
        fails("/missing-url", ok(R"({"version_major": 2, "version_minor": 0, "version_patch": 0})"),
              "key 'url_windows_x64' not found"),
        fails("/out-of-int-range", ok(numbers("1", "4294967296", "0")), "version number out of range: version_minor"),
        fails("/not-an-object", ok("[1, 1, 3]"), "cannot use at() with array"),
        fails("/trailing-garbage", ok(versionFile(1, 1, 3, downloadUrl) + " x"), "parse error"),
        fails("/empty-body", ok(""), "unexpected end of input"),
        fails("/body-too-long", ok(paddedVersionFile(maxVersionFileBytes + 1)), "Failure writing output"),
        fails("/not-found", {404, "gone", {}, false}, "Version file request failed: HTTP 404"),
        fails("/moved", {301, "", {{"Location", "/newer-major"}}, false},
              "Unexpected version file response: HTTP 301"),
        fails("/no-content", {204, "", {}, false}, "Unexpected version file response: HTTP 204"),
        fails("/unsafe-url", ok(versionFile(2, 0, 0, "file:///etc/passwd")), "refused download URL: not an https URL"),
        {"/equal", {}, std::nullopt, "SSL certificate problem", true},
        // A plain-text answer could name any download address: the transfer never starts.
        {"/plain-text", ok(versionFile(2, 0, 0, downloadUrl)), std::nullopt, R"(Protocol "http" not supported)",
         false, true},
    };
    return table;
}

class UpdateCheck : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        std::map<std::string, VersionRoute> routes;
        // Other-CA rows are skipped: their path already has a route, and emplace would keep the
        // first route for that path anyway.
        for (const Case& c : cases())
            if (!c.otherCa)
                routes.emplace(c.path, c.route);
        // One server serves the whole suite. It is created before any test and deleted after the
        // last, so the request log read by userAgents covers every case of the first loop.
        server = new qelm_test::VersionServer(routes);
    }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }

    static qelm_test::VersionServer* server;
};

qelm_test::VersionServer* UpdateCheck::server = nullptr;

TEST_F(UpdateCheck, ReadsWhatTheServerAnswers)
{
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.path + (c.otherCa ? " (other CA)" : ""));
        // A plain-text row points the fetch at the server's plain-HTTP port; the CA file chosen
        // here is the only one the client trusts in the handshake.
        const VersionFileSource source{c.plainText ? server->plainUrl(c.path) : server->url(c.path),
                                       c.otherCa ? server->otherCaFile() : server->caFile()};
        try {
            const AvailableVersion available = fetchAvailableVersion(source);
            // A fatal assertion here ends the test, so a row that expects a failure but succeeds
            // also skips every row after it.
            ASSERT_TRUE(c.version.has_value()) << "expected the failure " << c.error;
            EXPECT_EQ(available.version, *c.version);
            EXPECT_EQ(available.downloadUrl, downloadUrl);
        } catch (const std::exception& e) {
            EXPECT_FALSE(c.version.has_value()) << e.what();
            // Only a fragment has to match, so each error entry is a substring of the full
            // message.
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
        }
    }
    for (const Case& c : cases()) {
        if (c.otherCa)
            continue;  // refused in the handshake, before any request
        SCOPED_TRACE(c.path);
        // Each path must have been asked exactly once, with the program's user agent. A retry
        // would add a second entry, and following the /moved redirect would show up as a second
        // request on /newer-major.
        EXPECT_EQ(server->userAgents(c.path),
                  c.plainText ? std::vector<std::string>{} : std::vector<std::string>{"Qelm-Plexa"});
    }
}

TEST_F(UpdateCheck, TheSystemStoreDoesNotTrustTheTestCa)
{
    // Reading the whole system store can take the handshake past its 3 s on a loaded
    // machine (sanitizer builds); a time-out says nothing about trust, so it is tried again.
    std::string failure;
    for (int attempt = 0; attempt < 3; ++attempt) {
        try {
            // An empty CA file leaves trust to the system store; if the fetch returns instead of
            // throwing, FAIL ends the test.
            fetchAvailableVersion({server->url("/equal"), ""});
            FAIL() << "a certificate of an unknown CA was accepted";
        } catch (const std::exception& e) {
            failure = e.what();
        }
        // Only a time-out message earns another try; any other failure, or the third time-out,
        // leaves the loop with that text.
        if (failure.find("timeout") == std::string::npos && failure.find("timed out") == std::string::npos)
            break;
    }
    // After three time-outs the kept message has no certificate text, so this check fails rather
    // than passing on a time-out.
    EXPECT_NE(failure.find("SSL certificate problem"), std::string::npos) << failure;
}

} // namespace

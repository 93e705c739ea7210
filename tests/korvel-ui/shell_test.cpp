/*
 * Tests the default open-in-shell hook and its setup: the hook refuses every input except a web
 * URL, hands an accepted URL to the first xdg-open on PATH as one argument with no shell in
 * between, and Application installs it into ImGui's platform IO only when no function is set there
 * yet. The tests change process-wide state (PATH and the platform IO hook) and put each back
 * before they end, so later tests see what they saw before.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "korvel/ui/Application.h"
#include "korvel/ui/OpenInShell.h"

namespace korvel_test {
namespace {

namespace ui = korvel::ui;
namespace fs = std::filesystem;

TEST(OpenInShell, DefaultRefusesAnythingButWebUrls) {
    // Each of these must be refused, including ftp and an https URL that carries a newline, so
    // only the web schemes the hook allows get through.
    for (const char* path : {"file:///etc/passwd", "/usr/bin/xterm", "javascript:alert(1)", "-e", "",
                             "https://example.com/\nsecond", "ftp://example.com"}) {
        EXPECT_FALSE(ui::openInShellDefault(nullptr, path)) << path;
    }
    // A null path returns false instead of being dereferenced.
    EXPECT_FALSE(ui::openInShellDefault(nullptr, nullptr));
}

// A stand-in xdg-open on PATH records its arguments; the URL must arrive as one
// argument, untouched by any shell.
TEST(OpenInShell, DefaultHandsTheUrlToXdgOpenWithoutAShell) {
    // The process id in the name keeps test processes that run in parallel from sharing one
    // directory.
    const fs::path directory = fs::temp_directory_path() / ("korvel-ui-shell-" + std::to_string(::getpid()));
    fs::create_directories(directory);
    const fs::path record = directory / "args";
    const fs::path marker = directory / "pwned";
    {
        std::ofstream script(directory / "xdg-open");
        // The script writes the argument count and then each argument, each followed by '|', to a
        // .tmp file and renames it, so the record file only ever appears whole.
        script << "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > '" << record.string() << ".tmp'\nmv '" << record.string()
               << ".tmp' '" << record.string() << "'\n";
    }
    // Owner read, write and execute, so the script can be run through PATH.
    fs::permissions(directory / "xdg-open", fs::perms::owner_all);
    // getenv returns null when PATH is unset, which would make the string constructor fail.
    const std::string previousPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (directory.string() + ":" + previousPath).c_str(), 1);

    // A shell would split this at the space and the semicolon and run the $(touch ...) part,
    // creating the marker file.
    const std::string url = "https://example.com/a b;$(touch " + marker.string() + ")";
    const bool handed = ui::openInShellDefault(nullptr, url.c_str());
    ::setenv("PATH", previousPath.c_str(), 1);
    ASSERT_TRUE(handed);

    // The call can return before the script has run, so this polls for up to 500 x 10 ms = 5 s.
    for (int i = 0; i < 500 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::stringstream content;
    content << std::ifstream(record).rdbuf();
    // A count of 1 followed by the exact URL shows it arrived as one unchanged argument.
    EXPECT_EQ(content.str(), "1|" + url + "|");
    EXPECT_FALSE(fs::exists(marker));
    fs::remove_all(directory);
}

TEST(OpenInShell, ApplicationInstallsTheDefaultOnlyWhenUnset) {
    auto& io = ui::getPlatformIO();
    // Cleared so that the first Application sees the hook unset.
    io.Platform_OpenInShellFn = nullptr;
    {
        ui::Application app(ui::RenderContext::create(static_cast<int>(ui::RenderBackend::Headless), "test"), "test");
        EXPECT_EQ(io.Platform_OpenInShellFn, &ui::openInShellDefault);
    }
    // The unary plus turns the captureless lambda into a plain function pointer, which is what the
    // hook stores and what the comparison below needs.
    auto recorder = +[](ImGuiContext*, const char*) { return true; };
    io.Platform_OpenInShellFn = recorder;
    {
        ui::Application app(ui::RenderContext::create(static_cast<int>(ui::RenderBackend::Headless), "test"), "test");
        EXPECT_EQ(io.Platform_OpenInShellFn, recorder);
    }
    // Reset so that no later test inherits the recorder.
    io.Platform_OpenInShellFn = nullptr;
}

}  // namespace
}  // namespace korvel_test

#include "korvel/ui/OpenInShell.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cctype>
#include <string_view>
#include <thread>

extern char** environ;

namespace korvel::ui {

PlatformIO& getPlatformIO() {
    static PlatformIO io;
    return io;
}

namespace {

bool startsWithIgnoreCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    }
    return true;
}

// Only web addresses are opened: a file path or another scheme could start a
// local program. Control characters are refused as well.
bool isWebUrl(std::string_view url) {
    const bool web = startsWithIgnoreCase(url, "http://") || startsWithIgnoreCase(url, "https://");
    if (!web) return false;
    for (unsigned char c : url) {
        if (c < 0x20 || c == 0x7F) return false;
    }
    return true;
}

}  // namespace

bool openInShellDefault(ImGuiContext*, const char* path) {
    if (!path || !isWebUrl(path)) return false;
    // The URL is one argument of xdg-open; no shell ever sees it.
    char program[] = "xdg-open";
    std::string argument(path);
    char* argv[] = {program, argument.data(), nullptr};
    pid_t child = 0;
    if (posix_spawnp(&child, program, nullptr, nullptr, argv, environ) != 0) return false;
    // xdg-open may stay until the browser exits; reap it without blocking the caller.
    std::thread([child] {
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

}  // namespace korvel::ui

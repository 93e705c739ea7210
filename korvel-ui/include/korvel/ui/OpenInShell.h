#pragma once

struct ImGuiContext;

namespace korvel::ui {

// Opens a path or URL in the desktop's shell; true when it was handed over.
using OpenInShellFn = bool (*)(ImGuiContext* context, const char* path);

// Process-wide platform hooks (Dear ImGui 1.86 has no platform IO of its own).
struct PlatformIO {
    // Nothing is opened while unset. The Application installs
    // openInShellDefault when it starts and the hook is still unset.
    OpenInShellFn Platform_OpenInShellFn = nullptr;
};

PlatformIO& getPlatformIO();

// Opens http and https URLs with xdg-open, started without a shell and reaped;
// refuses everything else.
bool openInShellDefault(ImGuiContext* context, const char* path);

}  // namespace korvel::ui

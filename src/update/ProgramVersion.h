#pragma once

#include <compare>

// A release number; later releases compare greater (major first, then minor, then patch).
struct ProgramVersion {
    int major;
    int minor;
    int patch;
    friend auto operator<=>(const ProgramVersion&, const ProgramVersion&) = default;
};

// The running program's version, shown by the top bar and compared by the update check.
inline constexpr ProgramVersion runningVersion{1, 1, 2};
inline constexpr const char* runningVersionText = "1.1.2";

// Whether a release announced by the version file is one to offer: later than the running one.
constexpr bool isNewerThanRunning(const ProgramVersion& release) { return release > runningVersion; }

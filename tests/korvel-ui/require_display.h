/*
 * Lets tests that need a display skip when DISPLAY is unset or empty. They fail instead when
 * REQUIRE_DISPLAY is exactly "1", so a machine meant to run them cannot pass by skipping.
 */
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace korvel_test {

inline bool displayAvailable() {
    const char* display = std::getenv("DISPLAY");
    return display && *display;
}

// The do/while(0) wrapper makes the macro a single statement. FAIL and GTEST_SKIP both return from
// the enclosing function, so the macro belongs at the top of a void test body.
#define REQUIRE_DISPLAY_OR_SKIP()                                                                    \
    do {                                                                                             \
        if (!::korvel_test::displayAvailable()) {                                                    \
            const char* required = std::getenv("REQUIRE_DISPLAY");                                   \
            if (required && std::string(required) == "1") FAIL() << "REQUIRE_DISPLAY=1 but no DISPLAY";\
            GTEST_SKIP() << "no DISPLAY";                                                            \
        }                                                                                            \
    } while (0)

}  // namespace korvel_test

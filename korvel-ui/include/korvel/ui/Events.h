#pragma once
#include "korvel/ui/Types.h"

namespace korvel::ui {

enum class MouseButton : int { Left = 0, Right = 1, Middle = 2 };

// Key codes and modifier bits share GLFW's values.
namespace key {
inline constexpr int None = -1;
inline constexpr int Space = 32;
inline constexpr int A = 65;
inline constexpr int C = 67;
inline constexpr int V = 86;
inline constexpr int X = 88;
inline constexpr int Y = 89;
inline constexpr int Z = 90;
inline constexpr int Escape = 256;
inline constexpr int Enter = 257;
inline constexpr int Tab = 258;
inline constexpr int Backspace = 259;
inline constexpr int Insert = 260;
inline constexpr int Delete = 261;
inline constexpr int Right = 262;
inline constexpr int Left = 263;
inline constexpr int Down = 264;
inline constexpr int Up = 265;
inline constexpr int PageUp = 266;
inline constexpr int PageDown = 267;
inline constexpr int Home = 268;
inline constexpr int End = 269;
inline constexpr int KeypadEnter = 335;
inline constexpr int LeftShift = 340;
inline constexpr int LeftControl = 341;
inline constexpr int LeftAlt = 342;
inline constexpr int LeftSuper = 343;
inline constexpr int RightShift = 344;
inline constexpr int RightControl = 345;
inline constexpr int RightAlt = 346;
inline constexpr int RightSuper = 347;
inline constexpr int Last = 348;
}  // namespace key

namespace mod {
inline constexpr int Shift = 1;
inline constexpr int Control = 2;
inline constexpr int Alt = 4;
inline constexpr int Super = 8;
}  // namespace mod

// Positions are window pixels.
struct MouseMoveEvent {
    Vec2 position;
};

struct MouseButtonEvent {
    MouseButton button = MouseButton::Left;
    Vec2 position;
};

struct MouseScrollEvent {
    Vec2 delta;  // wheel notches; positive y scrolls up
    Vec2 position;
    int mods = 0;  // mod:: bits held
};

// A key press or release. Typed text arrives as key-down events with
// key == key::None and the character in `character`.
struct KeyEvent {
    int key = key::None;
    int mods = 0;
    char32_t character = 0;
};

// The mod:: bits held after a key event. The bits a modifier key's own event
// carries describe the state before it.
inline int modifiersAfter(const KeyEvent& event, bool down) {
    int own = 0;
    switch (event.key) {
        case key::LeftShift: case key::RightShift: own = mod::Shift; break;
        case key::LeftControl: case key::RightControl: own = mod::Control; break;
        case key::LeftAlt: case key::RightAlt: own = mod::Alt; break;
        case key::LeftSuper: case key::RightSuper: own = mod::Super; break;
        default: break;
    }
    return down ? (event.mods | own) : (event.mods & ~own);
}

}  // namespace korvel::ui

/*
 * Drives two button widgets through the headless window's mouse input and checks the rectangle and
 * text records of the frame they draw. The fixture's enter puts a button into one of four states
 * and steps a frame. The table-driven tests then compare the drawn records with an expected colour
 * for each state. After each row they release the mouse, move it away and remove the button, so
 * the next row starts with no hover or press left over. Other tests cover the label's theme text,
 * click handling with and without the lock, and an icon button with no texture.
 */
#include "look/AppTextures.h"
#include "look/DefaultButton.h"
#include "look/IconButton.h"
#include "look/Theme.h"
#include "headless_app.h"

#include "korvel/ui/TextElement.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

namespace ui = korvel::ui;

enum class State { Normal, Hovered, Pressed, Locked };

// Feeds SCOPED_TRACE, so a failing row names its state.
const char* name(State state)
{
    switch (state) {
    case State::Normal: return "normal";
    case State::Hovered: return "hovered";
    case State::Pressed: return "pressed";
    case State::Locked: return "locked";
    }
    // Reached only for a value outside the four enumerators, since the switch returns for each of
    // them.
    return "?";
}

// Buttons at (100, 100), 140 x 28, in a headless window; the frame record shows what they drew.
class Buttons : public korvel_test::HeadlessApp {
protected:
    // Brings `button` into `state` through the window's input, then draws a frame.
    void enter(ui::Button& button, State state)
    {
        // The lock is set before the pointer moves in, so the Locked row checks that the locked
        // colour wins over hover.
        if (state == State::Locked)
            button.setLocked(true);
        // The point (120, 110) lies inside both the 140 x 28 and the 64 x 64 buttons placed at
        // (100, 100).
        if (state != State::Normal)
            backend.injectMouseMove(120, 110);
        // The button stays held down, since no release is injected here; the test releases it
        // after checking the frame.
        if (state == State::Pressed)
            backend.injectMouseButton(ui::MouseButton::Left, true);
        step();
    }

    // Returns a copy of the last frame's records, so it stays valid after later steps.
    std::vector<ui::RectangleRecord> rectangles() const { return backend.lastFrame().rectangles(); }
};

struct StateColour {
    State state;
    ui::Color colour;
};

TEST_F(Buttons, DefaultButtonShowsTheAccentOfEachState)
{
    // Locked keeps Normal's low 24 bits and changes only the top byte.
    const std::vector<StateColour> table{
        {State::Normal, 0xFFDC5825},
        {State::Hovered, 0xFFE27950},
        {State::Pressed, 0xFFAF461D},
        {State::Locked, 0x50DC5825},
    };
    for (const StateColour& row : table) {
        SCOPED_TRACE(name(row.state));
        auto* button = root.addChild<DefaultButton>(100.0f, 100.0f, 140.0f, 28.0f);
        enter(*button, row.state);
        const auto drawn = rectangles();
        // Exactly one record: the label is drawn as a text record, not a rectangle, so only the
        // background shows here.
        ASSERT_EQ(drawn.size(), 1u);
        EXPECT_EQ(drawn[0].rectangle.color, ui::colorToVec4(row.colour));
        EXPECT_EQ(drawn[0].rectangle.texture, nullptr);
        EXPECT_EQ(drawn[0].rectangle.position, (ui::Vec3{100, 100, 0}));
        EXPECT_EQ(drawn[0].rectangle.size, (ui::Vec2{140, 28}));
        // Release, move the pointer off every button and remove this one, then step, so the next
        // row's new button starts unhovered and unpressed.
        backend.injectMouseButton(ui::MouseButton::Left, false);
        backend.injectMouseMove(700, 500);
        root.removeChild(button);
        step();
    }
}

TEST_F(Buttons, DefaultButtonLabelIsTheThemeTextInTheLargeFont)
{
    auto* button = root.addChild<DefaultButton>(100.0f, 100.0f, 140.0f, 28.0f);
    button->getText()->setText("Connect");
    step();
    const auto texts = backend.lastFrame().texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].text.text, "Connect");
    EXPECT_EQ(texts[0].text.color, ui::colorToVec4(0xFFF0F0F0));
    EXPECT_EQ(texts[0].text.size, 18.0f);
    EXPECT_EQ(texts[0].text.font, Theme::instance().defaultFont());
    // Guards the equality above, which would also pass if both fonts were null.
    EXPECT_NE(texts[0].text.font, nullptr);
}

TEST_F(Buttons, AClickRunsTheHandlerUnlessTheButtonIsLocked)
{
    auto* button = root.addChild<DefaultButton>(100.0f, 100.0f, 140.0f, 28.0f);
    int clicks = 0;
    button->setOnClick([&] { ++clicks; });
    click(120, 110);
    EXPECT_EQ(clicks, 1);
    // While locked, a click inside the button must leave the count unchanged; unlocking makes the
    // next click count again.
    button->setLocked(true);
    click(120, 110);
    EXPECT_EQ(clicks, 1) << "locked";
    button->setLocked(false);
    click(120, 110);
    EXPECT_EQ(clicks, 2);
}

TEST_F(Buttons, IconButtonDrawsItsIconOverTheStateColourOfEachState)
{
    const ui::Texture* icon = AppTextures::svg("icons/korvel.svg", 256, 256);
    ASSERT_NE(icon, nullptr);
    const std::vector<StateColour> table{
        {State::Normal, 0xFF000000},
        {State::Hovered, 0xFF000000},
        {State::Pressed, 0x64000000},
        {State::Locked, 0x32000000},
    };
    for (const StateColour& row : table) {
        SCOPED_TRACE(name(row.state));
        auto* button = root.addChild<IconButton>(100.0f, 100.0f, 64.0f, 64.0f, icon);
        enter(*button, row.state);
        const auto drawn = rectangles();
        // The order is checked: the untextured state rectangle comes first, with the icon drawn on
        // top of it.
        ASSERT_EQ(drawn.size(), 2u);
        EXPECT_EQ(drawn[0].rectangle.color, ui::colorToVec4(row.colour));
        EXPECT_EQ(drawn[0].rectangle.texture, nullptr);
        // Tinted by the black state colour the icon would vanish: it is drawn in white
        // over it, fading only with the state's alpha.
        const ui::RectangleRecord& image = drawn[1];
        EXPECT_EQ(image.rectangle.texture, icon);
        EXPECT_EQ(image.rectangle.mode, ui::draw::kModeTextured);
        // Keeps only the top byte and makes the rest white, e.g. Pressed 0x64000000 becomes
        // 0x64FFFFFF.
        EXPECT_EQ(image.rectangle.color, ui::colorToVec4((row.colour & 0xFF000000u) | 0x00FFFFFFu));
        EXPECT_EQ(image.rectangle.position, drawn[0].rectangle.position);
        EXPECT_EQ(image.rectangle.size, (ui::Vec2{64, 64}));
        backend.injectMouseButton(ui::MouseButton::Left, false);
        backend.injectMouseMove(700, 500);
        root.removeChild(button);
        step();
    }
}

TEST_F(Buttons, IconButtonWithoutATextureIsABlackButton)
{
    // With a null texture only the background rectangle is drawn, and the button still takes
    // clicks at (110, 110) inside its 20 x 20 area.
    auto* button = root.addChild<IconButton>(100.0f, 100.0f, 20.0f, 20.0f, nullptr);
    int clicks = 0;
    button->setOnClick([&] { ++clicks; });
    step();
    const auto drawn = rectangles();
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(drawn[0].rectangle.color, ui::colorToVec4(0xFF000000));
    EXPECT_EQ(drawn[0].rectangle.texture, nullptr);
    click(110, 110);
    EXPECT_EQ(clicks, 1);
}

} // namespace

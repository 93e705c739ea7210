/*
 * Styles a framework button from the theme once, when it is built: accent colours for each state,
 * and the theme's text colour, large size and default font for its label.
 */
#include "look/DefaultButton.h"

#include "look/Theme.h"

#include "korvel/ui/TextElement.h"

DefaultButton::DefaultButton(korvel::ui::Widget* parent, float x, float y, float width, float height)
    : korvel::ui::Button(parent, x, y, width, height)
{
    applyTheme();
}

void DefaultButton::applyTheme()
{
    // The first Theme::instance() call loads the fonts and may throw, and the exception then
    // leaves the button's constructor.
    const Theme& theme = Theme::instance();
    setBackgroundColor(theme.accentColor());
    setHoveredColor(theme.accentHoveredColor());
    setPressedColor(theme.accentPressedColor());
    setLockedColor(theme.accentLockedColor());
    korvel::ui::TextElement* label = getText();
    label->setColor(theme.textColor());
    label->setFontSize(theme.largeFontSize());
    label->setFont(theme.defaultFont());
}

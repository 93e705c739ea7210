/*
 * Drives widgets through HeadlessApp's injected input and checks the results in the flags,
 * counters and the headless backend's last frame record. The tests cover Button clicks, hover,
 * lock and press colours, and ScrollView clipping, scrolling and clamping. They also cover
 * ImGuiPanel text entry, visibility, zero frame time and zero window size, recovery after a
 * throwing build function, and that ImGui writes no files. Injected events are read on the next
 * step, so each test injects input and then steps before it checks.
 */
#include <imgui.h>
#include <imgui_stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <thread>

#include "headless_app.h"
#include "korvel/ui/Button.h"
#include "korvel/ui/ImGuiPanel.h"
#include "korvel/ui/Rectangle.h"
#include "korvel/ui/ScrollView.h"

namespace korvel_test {
namespace {

// Each state has its own colour, so drawnColor alone tells which state the button was drawn in.
constexpr ui::Color kNormal = 0xFF000001;
constexpr ui::Color kHovered = 0xFF000002;
constexpr ui::Color kPressed = 0xFF000003;
constexpr ui::Color kLocked = 0x50000004;

class ButtonInput : public HeadlessApp {
protected:
    // The button sits at (10, 10) and is 100 x 40. Its callback counts clicks and records the
    // calling thread. The single step draws it once, so drawnColor has a frame to read from the
    // start.
    ButtonInput() {
        button = root.addChild<ui::Button>(10.0f, 10.0f, 100.0f, 40.0f);
        button->setBackgroundColor(kNormal);
        button->setHoveredColor(kHovered);
        button->setPressedColor(kPressed);
        button->setLockedColor(kLocked);
        button->setOnClick([this] {
            ++clicks;
            clickThread = std::this_thread::get_id();
        });
        step();
    }

    // The colour of the button's box in the last frame.
    ui::Color drawnColor() const {
        for (const auto& record : backend.lastFrame().rectangles()) {
            // Picks the record at x 10 with mode 0 and skips any other rectangle in the frame. It
            // returns 0 when none matches, and 0 equals none of the four state colours.
            if (record.rectangle.position.x == 10 && record.rectangle.mode == 0) return ui::vec4ToColor(record.rectangle.color);
        }
        return 0;
    }

    ui::Button* button = nullptr;
    int clicks = 0;
    std::thread::id clickThread;
};

TEST_F(ButtonInput, PressAndReleaseInsideClicksOnceOnTheMainThread) {
    click(50, 30);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(clickThread, std::this_thread::get_id());
    step(3);
    EXPECT_EQ(clicks, 1);
}

// Press and release are both queued before a single step, and the click is still counted exactly
// once.
TEST_F(ButtonInput, PressAndReleaseBetweenTwoFramesStillClicksOnce) {
    backend.injectMouseMove(50, 30);
    backend.injectMouseButton(ui::MouseButton::Left, true);
    backend.injectMouseButton(ui::MouseButton::Left, false);
    step();
    EXPECT_EQ(clicks, 1);
}

TEST_F(ButtonInput, ReleaseOutsideDoesNotClick) {
    backend.injectMouseMove(50, 30);
    backend.injectMouseButton(ui::MouseButton::Left, true);
    step();
    EXPECT_TRUE(button->isPressed());
    EXPECT_EQ(drawnColor(), kPressed);
    // The release happens at (300, 300), outside the 10..110 by 10..50 box. The press ends with no
    // click.
    backend.injectMouseMove(300, 300);
    backend.injectMouseButton(ui::MouseButton::Left, false);
    step();
    EXPECT_EQ(clicks, 0);
    EXPECT_FALSE(button->isPressed());
}

TEST_F(ButtonInput, LockedButtonIgnoresClicksAndShowsTheLockedColour) {
    button->setLocked(true);
    click(50, 30);
    EXPECT_EQ(clicks, 0);
    EXPECT_EQ(drawnColor(), kLocked);
    button->setLocked(false);
    click(50, 30);
    EXPECT_EQ(clicks, 1);
}

TEST_F(ButtonInput, LockingWhilePressedCancelsTheClick) {
    backend.injectMouseMove(50, 30);
    backend.injectMouseButton(ui::MouseButton::Left, true);
    step();
    // Locking while held drops the press, so unlocking before the release does not restore it and
    // no click results.
    button->setLocked(true);
    button->setLocked(false);
    backend.injectMouseButton(ui::MouseButton::Left, false);
    step();
    EXPECT_EQ(clicks, 0);
}

TEST_F(ButtonInput, HoverFollowsEnterAndLeave) {
    EXPECT_EQ(drawnColor(), kNormal);
    backend.injectMouseMove(20, 20);
    step();
    EXPECT_TRUE(button->isHovered());
    EXPECT_EQ(drawnColor(), kHovered);
    backend.injectMouseMove(200, 200);
    step();
    EXPECT_FALSE(button->isHovered());
    EXPECT_EQ(drawnColor(), kNormal);
}

TEST_F(HeadlessApp, ScrollViewClipsAndScrollsItsContent) {
    // The view spans y 100..200 with 300 pixels of content. The expected clip {0, 100, 200, 200}
    // gives its corners (left, top, right, bottom).
    auto* view = root.addChild<ui::ScrollView>(0.0f, 100.0f, 200.0f, 100.0f);
    auto* content = view->addChild<ui::Rectangle>(0.0f, 0.0f, 200.0f, 300.0f);
    content->setColor(0xFF00FF00);
    auto* hidden = view->addChild<ui::Button>(0.0f, 250.0f, 200.0f, 50.0f);  // below the visible part
    int hiddenClicks = 0;
    hidden->setOnClick([&] { ++hiddenClicks; });
    step();

    // Finds the content by its green colour. If it is missing, the lambda records a failure and
    // returns an empty record, so the checks after it fail instead of crashing.
    auto drawnContent = [&] {
        for (const auto& record : backend.lastFrame().rectangles()) {
            if (ui::vec4ToColor(record.rectangle.color) == 0xFF00FF00) return record;
        }
        ADD_FAILURE() << "content not drawn";
        return ui::RectangleRecord{};
    };
    EXPECT_EQ(drawnContent().clip, (ui::ClipRect{0, 100, 200, 200}));
    EXPECT_EQ(drawnContent().rectangle.position.y, 100);

    // Unscrolled, the button covers window y 350..400, so y 360 is on it but outside the clip. The
    // click must not reach it.
    click(100, 360);  // where the button would be without clipping
    EXPECT_EQ(hiddenClicks, 0);

    backend.injectMouseMove(100, 150);
    backend.injectScroll(0, -1);  // one notch down
    step();
    EXPECT_EQ(view->getScroll().y, ui::ScrollView::kScrollStep);
    EXPECT_EQ(drawnContent().rectangle.position.y, 100 - ui::ScrollView::kScrollStep);

    // A scroll far past the end is clamped to the content height minus the view height, 300 - 100
    // = 200.
    backend.injectScroll(0, -100);
    step();
    EXPECT_EQ(view->getScroll().y, 200);  // content 300 in a view of 100
    click(100, 175);                      // the button is now at 100 + 250 - 200 = 150 .. 200
    EXPECT_EQ(hiddenClicks, 1);

    // A scroll far back up is clamped to zero.
    backend.injectScroll(0, 100);
    step();
    EXPECT_EQ(view->getScroll().y, 0);
}

class PanelInput : public HeadlessApp {
protected:
    // A 300 x 100 panel with one 200-wide input bound to text. The builds field counts calls of
    // the build function. There is no step here, so each test starts before the panel's first
    // frame.
    PanelInput() {
        panel = root.addChild<ui::ImGuiPanel>(0.0f, 0.0f, 300.0f, 100.0f);
        panel->setBuildImGuiFunction([this] {
            ++builds;
            ImGui::SetNextItemWidth(200);
            ImGui::InputText("##name", &text);
        });
    }

    ui::ImGuiPanel* panel = nullptr;
    std::string text;
    int builds = 0;
};

TEST_F(PanelInput, TypingIntoATextInputChangesTheBoundString) {
    step();
    // The click focuses the field. After each text or key input, the test takes two steps before
    // it reads the string.
    click(50, 15);  // inside the input field
    backend.injectText("plc-1");
    step(2);
    EXPECT_EQ(text, "plc-1");
    backend.injectKey(ui::key::Backspace, true);
    backend.injectKey(ui::key::Backspace, false);
    step(2);
    EXPECT_EQ(text, "plc-");
    // The frame record lists this panel together with its ImGui draw data, and that draw data
    // holds vertices.
    ASSERT_FALSE(backend.lastFrame().panels().empty());
    EXPECT_EQ(backend.lastFrame().panels().front().panel, panel);
    EXPECT_GT(backend.lastFrame().panels().front().drawData->TotalVtxCount, 0);
}

TEST_F(PanelInput, TextGoesNowhereWithoutFocus) {
    step();
    backend.injectText("abc");
    step(2);
    EXPECT_EQ(text, "");
}

TEST_F(PanelInput, HiddenPanelDoesNotBuildOrDraw) {
    // While the panel is hidden for three frames, the build function never runs and no panel is
    // recorded. One frame after it is shown again, the function has run once.
    panel->setVisible(false);
    step(3);
    EXPECT_EQ(builds, 0);
    EXPECT_TRUE(backend.lastFrame().panels().empty());
    panel->setVisible(true);
    step();
    EXPECT_EQ(builds, 1);
}

// Debian's ImGui asserts (aborts) on a zero frame time; a minimised window has no size.
TEST_F(PanelInput, ZeroFrameTimeAndZeroSizedWindowAreHarmless) {
    // Even with zero frame time and a 0 x 0 window, the build function still runs once per frame.
    // After both are restored, the count keeps rising by one per frame.
    backend.setFrameTime(0);
    backend.resize(0, 0);
    step(3);
    EXPECT_EQ(builds, 3);
    backend.resize(640, 480);
    backend.setFrameTime(16667);
    step();
    EXPECT_EQ(builds, 4);
}

// A build function that throws mid-way leaves ImGui's stacks open; the panel
// closes them so the next frame does not abort.
TEST_F(PanelInput, ThrowingBuildLeavesTheContextUsable) {
    // The first build throws with a child window and an ID still pushed. runFrame lets the
    // exception through, and the next two frames build again without aborting, which brings builds
    // to 3.
    panel->setBuildImGuiFunction([this] {
        ++builds;
        ImGui::BeginChild("child");
        ImGui::PushID("open");
        if (builds == 1) throw std::runtime_error("build failed");
        ImGui::PopID();
        ImGui::EndChild();
    });
    EXPECT_THROW(app.runFrame(), std::runtime_error);
    step(2);
    EXPECT_EQ(builds, 3);
}

TEST(ImGuiPanelFiles, NoFileIsWritten) {
    const auto directory = std::filesystem::temp_directory_path() / ("korvel-ui-nofiles-" + std::to_string(::getpid()));
    // A fresh empty directory becomes the working directory, so any file ImGui writes by default,
    // such as a log or saved window settings, would land in it.
    std::filesystem::create_directories(directory);
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(directory);
    {
        ui::Application app(ui::RenderContext::create(static_cast<int>(ui::RenderBackend::Headless), "test"), "test");
        ui::Window* window = ui::Application::createWindow("test", 400, 300, 0);
        auto* panel = window->getRootWidget()->addChild<ui::ImGuiPanel>(0.0f, 0.0f, 400.0f, 300.0f);
        panel->setBuildImGuiFunction([] {
            ImGui::LogToFile();  // would write ImGui's default log file
            ImGui::TextUnformatted("logged");
            ImGui::LogFinish();
            ImGui::Begin("floating");  // a window whose settings ImGui would save
            ImGui::End();
        });
        for (int i = 0; i < 5; ++i) app.runFrame();
    }
    // The old working directory is restored before the temporary one is checked for emptiness and
    // removed.
    std::filesystem::current_path(previous);
    EXPECT_TRUE(std::filesystem::is_empty(directory));
    std::filesystem::remove_all(directory);
}

}  // namespace
}  // namespace korvel_test

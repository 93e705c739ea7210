#pragma once

namespace korvel::ui {
class Stack;
class Window;
}  // namespace korvel::ui

class TopBarView;
class TreeView;

// The one window of the program: the top bar across the top, below it the tag
// tree, a thin separator and the watch table. Its tick keeps the layout in step
// with the window's size.
class MainWindow {
public:
    MainWindow();
    ~MainWindow();
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    void onTick() noexcept;

private:
    korvel::ui::Window* window = nullptr;
    korvel::ui::Stack* root = nullptr;
    TopBarView* topBar = nullptr;
    TreeView* treeView = nullptr;
};

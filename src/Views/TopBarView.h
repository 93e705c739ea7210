#pragma once

#include "korvel/ui/Widget.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class ConnectionCheck;
class DefaultButton;
class PlcConnection;
class ThreadPool;
struct AvailableVersion;
struct VersionFileSource;

namespace korvel::ui {
class Rectangle;
class Stack;
class TextElement;
} // namespace korvel::ui

// The strip across the top of the main window: logo, address and port of the PLC,
// Connect/Disconnect, connection status and PLC type, company and version, and the
// update button once the update check has found a newer release.
//
// While connected it also has the connection looked at about once a second, so that a
// PLC that closes it is shown lost even while nothing is read (ConnectionCheck).
//
// Threads: everything here runs on the main thread except the connect job, the
// update-check job and the connection's looks, which run on the job pool's worker and
// touch no widget and no member. The first two hand their outcome back through the
// application's main-thread queue, and the closures they hand back do nothing once the
// top bar is gone; a look's outcome is the holder's state, which every frame reads.
class TopBarView : public korvel::ui::Widget {
public:
    explicit TopBarView(korvel::ui::Widget* parent);
    ~TopBarView() override;

    void resized() override;
    void update() override;
    bool onMouseMoveCapture(const korvel::ui::MouseMoveEvent& event) override;
    bool onMouseLeave(const korvel::ui::MouseMoveEvent& event) override;

    // The connect button's handler: disconnects when connected, else queues a connect.
    void connect() noexcept;
    // The logo button's handler: opens the maker's web site through the shell hook.
    void openWebsite();

private:
    static void connectTask(PlcConnection* plc, std::weak_ptr<void> alive, TopBarView* view, const std::string& host,
                            std::uint16_t port, std::uint64_t attempt);
    void onConnectFinished(std::uint64_t attempt, bool failed);
    void showInvalidPort();
    void showConnectionState(std::uint8_t state);
    void showConnectionLost();
    // Shows `text` on the PLC-type line, cut to the status column with "..." where it is
    // longer; the whole text then shows over the line while the pointer rests on it.
    void showPlcTypeLine(std::string text);
    void showPlcTypeTip(bool shown);
    void buildConnectionInputs();

    void checkUpdate() noexcept;
    static void checkUpdateTask(std::weak_ptr<void> alive, TopBarView* view, const VersionFileSource& source);
    void showUpdateAvailable(const AvailableVersion& available);
    void openUpdateUrl();

    PlcConnection* plc;
    korvel::ui::Rectangle* background = nullptr;
    korvel::ui::Stack* row = nullptr;
    std::string ip;
    int port = 102;
    // No connection state has this value: the next update shows the state whatever it is.
    static constexpr std::uint8_t noStateShown = 255;
    // The connection state last shown.
    std::uint8_t lastState = noStateShown;
    // A connect job is queued or running; the inputs are disabled meanwhile.
    std::atomic<bool> connecting{false};
    // Connect jobs queued so far; a job's failure is shown only if no later one was queued.
    std::uint64_t attemptsQueued = 0;
    // Connect jobs whose outcome has come back; with attemptsQueued, how many are pending.
    std::uint64_t attemptsFinished = 0;
    // The holder's loss count last shown as "Connection lost".
    std::uint64_t lossesShown = 0;
    // The PLC-type line reads "Connection lost" until the next connect attempt.
    bool lossShown = false;
    korvel::ui::TextElement* plcTypeText = nullptr;
    std::string plcTypeWhole;  // the PLC-type line's text before it was cut
    korvel::ui::Rectangle* plcTypeTip = nullptr;  // the whole text, drawn over the top bar
    korvel::ui::TextElement* plcTypeTipText = nullptr;
    korvel::ui::TextElement* statusText = nullptr;
    DefaultButton* connectButton = nullptr;
    ThreadPool* pool;
    std::unique_ptr<ConnectionCheck> connectionCheck;
    korvel::ui::Stack* infoColumn = nullptr;
    korvel::ui::TextElement* versionText = nullptr;
    std::string updateUrl;
};

/*
 * Builds the top bar's widgets once in the constructor; after that, each frame's update reads the
 * PLC connection's loss count and state and refreshes the status line, the PLC-type line and the
 * connect button's lock. A press on the connect button either disconnects on the main thread or
 * submits a job to the thread pool that calls the connection's connect; the job's outcome comes
 * back through the main-thread queue, and two counters, queued and finished, limit how many jobs
 * can wait. The PLC-type line is cut to the status column with "..." and a tip rectangle shows the
 * whole text while the pointer rests on it. An update check is submitted once at construction; a
 * newer version replaces the version label with a warning-coloured label and an update button.
 * Both jobs carry a weak lifetime token, so what they hand back does nothing once the bar is gone.
 */
#include "Views/TopBarView.h"

#include "look/AppTextures.h"
#include "look/DefaultButton.h"
#include "look/DisplayName.h"
#include "look/IconButton.h"
#include "look/Theme.h"
#include "services/ConnectionCheck.h"
#include "services/Logger.h"
#include "services/PlcConnection.h"
#include "services/ThreadPool.h"
#include "update/ProgramVersion.h"
#include "update/UpdateCheck.h"

#include "korvel/ui/Application.h"
#include "korvel/ui/Events.h"
#include "korvel/ui/Font.h"
#include "korvel/ui/ImGuiPanel.h"
#include "korvel/ui/OpenInShell.h"
#include "korvel/ui/Rectangle.h"
#include "korvel/ui/Stack.h"
#include "korvel/ui/TextElement.h"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>
#include <vector>

namespace {

namespace ui = korvel::ui;

// Under a reserved example domain until the maker's address is settled.
constexpr const char* websiteUrl = "https://korvel-software.example/";

// 300 for the status column, 32 of group spacing and 150 for the info column add up to 482.
constexpr float rightGroupWidth = 482.0f;  // status column, spacing and info column
constexpr float barHeight = 50.0f;
constexpr float statusColumnWidth = 300.0f;
constexpr float statusColumnPadding = 8.0f;
constexpr float tipPadding = 4.0f;
constexpr float groupSpacing = 32.0f;
// The icons are rasterised at 256 by 256 and drawn at the button's size, 64 for the logo and 20
// for the update button.
constexpr std::uint32_t iconRasterSize = 256;
// The valid port range of a 16-bit port; connect checks it before the cast to std::uint16_t, so
// the cast never wraps a value.
constexpr int lowestPort = 1;
constexpr int highestPort = 65535;
// The running attempt and at most one behind it: further presses add nothing but waiting.
constexpr std::uint64_t mostAttemptsPending = 2;

// The label gets the theme's font and size only; the caller sets its colour and text.
ui::TextElement* addLabel(ui::Widget* parent, const Theme& theme)
{
    auto* label = parent->addChild<ui::TextElement>(theme.defaultFont());
    label->setFontSize(theme.fontSize());
    return label;
}

// The longest start of `text` (whole characters) that, followed by "...", is at most
// `width` wide; `text` itself when it fits.
std::string fittedToWidth(const ui::Font& font, float size, const std::string& text, float width)
{
    // Fast path: the whole text fits, so there is no ellipsis and the caller's comparison with the
    // whole text sees no cut.
    if (font.measure(text, size).x <= width)
        return text;
    constexpr const char* ellipsis = "...";
    // Byte offsets where a UTF-8 character begins, skipping continuation bytes (10xxxxxx), so a
    // cut never splits a character; 0 stands for an empty start, and text.size() is left out
    // because the whole text is already known not to fit.
    std::vector<std::size_t> cuts{0};
    for (std::size_t at = 1; at < text.size(); ++at)
        if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80)
            cuts.push_back(at);
    // Widths grow with the length: the last cut that fits is found by halving.
    std::size_t fits = 0;
    // Invariant: cuts[fits] is taken to fit (cut 0 even when "..." alone is wider) and
    // cuts[tooLong] is too long or past the end; with 10 cuts the first probe is cut 5, then 2 or
    // 7, and so on, about four measurements in all.
    std::size_t tooLong = cuts.size();
    while (tooLong - fits > 1) {
        const std::size_t middle = fits + (tooLong - fits) / 2;
        if (font.measure(text.substr(0, cuts[middle]) + ellipsis, size).x <= width)
            fits = middle;
        else
            tooLong = middle;
    }
    // When no character fits before the ellipsis, fits stays 0 and the result is "..." alone.
    return text.substr(0, cuts[fits]) + ellipsis;
}

std::string versionLabel() { return fmt::format("Version: {}", runningVersionText); }

// Hands `url` to the shell hook; nothing happens while it is unset.
void openInShell(const char* url)
{
    // The hook is read from the platform IO each call, so it is used whenever the platform has set
    // it by the time of the click.
    if (const ui::OpenInShellFn open = ui::getPlatformIO().Platform_OpenInShellFn)
        open(ImGui::GetCurrentContext(), url);
}

} // namespace

// connectionCheck is built from *plc and *pool in the initialiser list; this works only because
// both are declared before it in the class, which sets the order in which members are initialised.
TopBarView::TopBarView(ui::Widget* parent)
    : ui::Widget(parent), plc(&PlcConnection::instance()), pool(&ThreadPool::instance()),
      connectionCheck(std::make_unique<ConnectionCheck>(*plc, *pool, [] { return std::chrono::steady_clock::now(); }))
{
    // Losses before this top bar existed are not its to show.
    lossesShown = plc->lossCount();
    const Theme& theme = Theme::instance();

    background = addChild<ui::Rectangle>();
    background->setColor(theme.surfaceColor());

    row = addChild<ui::Stack>();
    // The row fills the bar: the right group has a fixed width, so the left group gets whatever
    // width is left.
    row->setDistribution(ui::Stack::Fill);
    row->setAlignment(ui::Stack::AlignStretch);
    row->setOrientation(ui::Stack::Horizontal);

    auto* leftGroup = row->addChild<ui::Stack>();
    leftGroup->setOrientation(ui::Stack::Horizontal);
    leftGroup->setAlignment(ui::Stack::AlignCenter);
    leftGroup->setDistribution(ui::Stack::Start);
    leftGroup->setSpacing(groupSpacing);

    auto* rightGroup = row->addChild<ui::Stack>();
    // The same minimum and maximum pin the right group to 482 by 50, whatever the bar's width.
    rightGroup->setMinSize(rightGroupWidth, barHeight);
    rightGroup->setMaxSize(rightGroupWidth, barHeight);
    rightGroup->setOrientation(ui::Stack::Horizontal);
    rightGroup->setAlignment(ui::Stack::AlignStretch);
    rightGroup->setDistribution(ui::Stack::End);
    rightGroup->setSpacing(groupSpacing);

    auto* logo = leftGroup->addChild<IconButton>(0.0f, 0.0f, 64.0f, 64.0f,
                                                 AppTextures::svg("icons/korvel.svg", iconRasterSize, iconRasterSize));
    logo->setOnClick([this] { openWebsite(); });

    auto* panel = leftGroup->addChild<ui::ImGuiPanel>(0.0f, 0.0f, 384.0f, 25.0f);
    theme.applyImGuiStyle(panel->getImGuiContext());
    // The ImGui panel's font size is the theme size scaled by fontScale, unlike the plain labels,
    // which use fontSize unscaled.
    panel->setDefaultFont(theme.defaultFont(), theme.fontSize() * theme.fontScale());
    // The IP and port inputs are rebuilt by buildConnectionInputs on every frame the panel draws.
    panel->setBuildImGuiFunction([this] { buildConnectionInputs(); });

    connectButton = leftGroup->addChild<DefaultButton>(0.0f, 0.0f, 140.0f, theme.buttonHeight());
    connectButton->getText()->setText("Connect");
    connectButton->setOnClick([this] { connect(); });

    auto* statusColumn = rightGroup->addChild<ui::Stack>(0.0f, 0.0f, statusColumnWidth, barHeight);
    statusColumn->setOrientation(ui::Stack::Vertical);
    statusColumn->setAlignment(ui::Stack::AlignStart);
    statusColumn->setDistribution(ui::Stack::SpaceEvenly);
    statusColumn->setPadding(statusColumnPadding, statusColumnPadding, statusColumnPadding, statusColumnPadding);
    // statusText gets no colour here; showConnectionState sets it on the first update, because
    // lastState starts at noStateShown.
    statusText = addLabel(statusColumn, theme);
    plcTypeText = addLabel(statusColumn, theme);
    plcTypeText->setColor(theme.textColor());

    infoColumn = rightGroup->addChild<ui::Stack>(0.0f, 0.0f, 150.0f, barHeight);
    infoColumn->setOrientation(ui::Stack::Vertical);
    infoColumn->setAlignment(ui::Stack::AlignStart);
    infoColumn->setDistribution(ui::Stack::SpaceEvenly);
    auto* company = addLabel(infoColumn, theme);
    company->setText("Korvel Software GmbH");
    company->setColor(theme.textColor());
    versionText = addLabel(infoColumn, theme);
    versionText->setText(versionLabel());
    versionText->setColor(theme.textColor());

    // Added last, so it is drawn over the rest of the bar.
    plcTypeTip = addChild<ui::Rectangle>();
    // The tip stays hidden until showPlcTypeTip(true); its text is inset by tipPadding on every
    // side.
    plcTypeTip->setColor(theme.backgroundColor());
    plcTypeTip->setVisible(false);
    plcTypeTipText = addLabel(plcTypeTip, theme);
    plcTypeTipText->setPosition(tipPadding, tipPadding);
    plcTypeTipText->setColor(theme.textColor());

    // Starts the update check on the pool at once; its answer can arrive in any later frame.
    checkUpdate();
}

TopBarView::~TopBarView() = default;

void TopBarView::resized()
{
    const ui::Vec2 size = getActualSize();
    // The row and background are stretched to the bar's full size before the base class lays out
    // the children.
    row->setPreferredSize(size.x, size.y);
    background->setPreferredSize(size.x, size.y);
    ui::Widget::resized();
}

void TopBarView::update()
{
    // An interrupt that came just before a connect began is repeated now.
    plc->stopEndedCall();
    // Drives the periodic look at the connection from the main thread each frame.
    connectionCheck->update();
    // The losses before the state: a loss turns the state before it is counted, so a
    // new count read here comes with the state that shows it, and a loss counted after
    // this read is seen by the next frame. Read the other way round, a loss between
    // the two reads would be taken as shown while the state still read Connected.
    const std::uint64_t losses = plc->lossCount();
    const ConnectionState state = plc->state();
    // The state is narrowed to a byte so it compares with lastState, whose value 255 matches no
    // state and forces the next display.
    const auto shown = static_cast<std::uint8_t>(state);
    // Only a change rewrites the status, so an "Invalid port" text stays until the state changes
    // or connect resets lastState.
    if (shown != lastState) {
        lastState = shown;
        showConnectionState(shown);
    }
    if (losses != lossesShown) {
        lossesShown = losses;
        // A connection that came up again since then shows its type instead.
        if (state != ConnectionState::Connected)
            showConnectionLost();
    }
    // Locked without an address, but never so that a connection cannot be ended.
    connectButton->setLocked(ip.empty() && state != ConnectionState::Connected);
    // The base update runs after the button lock is set, so the children see this frame's lock.
    ui::Widget::update();
}

void TopBarView::showConnectionState(std::uint8_t state)
{
    const Theme& theme = Theme::instance();
    // Only Connected writes the PLC-type line; Connecting and the rest leave "Connection lost" or
    // "Connection failed" in place.
    switch (static_cast<ConnectionState>(state)) {
    case ConnectionState::Connected:
        statusText->setText("PLC-Status: CONNECTED");
        statusText->setColor(theme.successColor());
        connectButton->getText()->setText("Disconnect");
        // The identification is the PLC's bytes, as a name is: shown by the same rule.
        showPlcTypeLine(
            fmt::format("PLC-Type: {}", widgetDisplayName(plc->plcType(), *theme.defaultFont(), theme.fontSize())));
        // A connection that is up again ends the shown loss, so the next connect does not clear
        // the type line.
        lossShown = false;
        break;
    case ConnectionState::Connecting:
        statusText->setText("PLC-Status: CONNECTING");
        statusText->setColor(theme.warningColor());
        connectButton->getText()->setText("Connect");
        break;
    // Every state other than Connected and Connecting reads as disconnected.
    default:
        statusText->setText("PLC-Status: DISCONNECTED");
        statusText->setColor(theme.errorColor());
        connectButton->getText()->setText("Connect");
        break;
    }
}

void TopBarView::showConnectionLost()
{
    showPlcTypeLine("Connection lost");
    lossShown = true;
}

void TopBarView::showPlcTypeLine(std::string text)
{
    const Theme& theme = Theme::instance();
    // The whole text is kept so onMouseMoveCapture can tell whether the shown line was cut.
    plcTypeWhole = std::move(text);
    // The room is the status column minus its padding on both sides: 300 - 2 * 8 = 284.
    plcTypeText->setText(fittedToWidth(*theme.defaultFont(), theme.fontSize(), plcTypeWhole,
                                       statusColumnWidth - 2.0f * statusColumnPadding));
    plcTypeTipText->setText(plcTypeWhole);
    // The tip is hidden because its text has just changed; the next mouse move shows it again,
    // placed for the new text.
    showPlcTypeTip(false);
}

void TopBarView::showPlcTypeTip(bool shown)
{
    if (!shown) {
        plcTypeTip->setVisible(false);
        return;
    }
    // The tip is a child of the bar, so the positions are turned into offsets from the bar's world
    // position.
    const ui::Vec3 bar = getWorldPosition();
    const ui::Vec3 line = plcTypeText->getWorldPosition();
    const ui::Vec2 text = plcTypeTipText->getPreferredSize();
    const float width = text.x + 2.0f * tipPadding;
    // Right of the line's start, kept inside the bar where the text allows.
    const float x = std::max(0.0f, std::min(line.x - bar.x - tipPadding, getActualSize().x - width));
    // Starting tipPadding above the line puts the tip's text exactly over the line's text.
    plcTypeTip->setPosition(x, line.y - bar.y - tipPadding);
    plcTypeTip->setPreferredSize(width, text.y + 2.0f * tipPadding);
    plcTypeTip->setVisible(true);
}

bool TopBarView::onMouseMoveCapture(const ui::MouseMoveEvent& event)
{
    // An uncut line shows no tip, even under the pointer.
    const bool cut = plcTypeText->getText() != plcTypeWhole;
    showPlcTypeTip(cut && plcTypeText->contains(event.position));
    return false;  // the children still get the move
}

bool TopBarView::onMouseLeave(const ui::MouseMoveEvent& event)
{
    showPlcTypeTip(false);
    return ui::Widget::onMouseLeave(event);
}

void TopBarView::buildConnectionInputs()
{
    // connecting is atomic, but it is read here on the main thread and written only by connect and
    // onConnectFinished.
    ImGui::BeginDisabled(connecting.load());
    ImGui::TextUnformatted("IP:");
    ImGui::SameLine(28.0f);
    ImGui::SetNextItemWidth(160.0f);
    ImGui::InputText("##IP", &ip);
    ImGui::SameLine(220.0f);
    ImGui::TextUnformatted("Port:");
    ImGui::SameLine(264.0f);
    ImGui::SetNextItemWidth(120.0f);
    // Step 1, fast step 100; any int can be typed, and connect rejects values outside 1 to 65535.
    ImGui::InputInt("##Port", &port, 1, 100);
    ImGui::EndDisabled();
}

void TopBarView::connect() noexcept
{
    // Disconnecting runs on the main thread; since the method is noexcept, any std::exception is
    // logged rather than passed on.
    if (plc->state() == ConnectionState::Connected) {
        try {
            plc->disconnect();
        } catch (const std::exception& e) {
            Logger::log(LogLevel::Error, "failed to disconnect from PLC: {}", e.what());
        }
        return;
    }
    if (port < lowestPort || port > highestPort) {
        showInvalidPort();
        return;
    }
    // Example: 3 queued and 1 finished is 2 pending, so the press is ignored.
    if (attemptsQueued - attemptsFinished >= mostAttemptsPending)
        return;
    // Set before the submit so the inputs lock at once; the catch clears it again if the submit
    // throws.
    connecting.exchange(true);
    try {
        // attemptsQueued moves only after submit returns, so a job that was never queued is never
        // waited for.
        const std::uint64_t attempt = attemptsQueued + 1;
        // The job gets copies of the address and port and the connection pointer, so it reads no
        // member; the weak token lets its answer be dropped after the bar is destroyed.
        pool->submit([plc = plc, alive = lifetime(), view = this, host = ip, port = static_cast<std::uint16_t>(port),
                      attempt] { connectTask(plc, alive, view, host, port, attempt); });
        attemptsQueued = attempt;
        // A new attempt clears "Connection lost"; a "Connection failed" line stays until the new
        // outcome or state replaces it.
        if (lossShown) {
            showPlcTypeLine("");
            lossShown = false;
        }
        // The next frame shows the state again, in place of an "Invalid port" still shown.
        lastState = noStateShown;
    } catch (...) {
        // Catches everything, as the method is noexcept; the counters are untouched, so the
        // attempt never counted.
        connecting.exchange(false);
    }
}

void TopBarView::showInvalidPort()
{
    Logger::log(LogLevel::Error, "invalid port: {}", port);
    statusText->setText("Invalid port");
    statusText->setColor(Theme::instance().errorColor());
}

// Static and given everything as parameters: it runs on a pool worker and must not reach through
// view before the main thread checks alive.
void TopBarView::connectTask(PlcConnection* plc, std::weak_ptr<void> alive, TopBarView* view, const std::string& host,
                             std::uint16_t port, std::uint64_t attempt)
{
    // Starts as failed, so an exception from connect also counts as a failed attempt.
    bool failed = true;
    try {
        const qelm_s7_status status = plc->connect(host, port);
        failed = status != QELM_S7_OK;
        if (failed)
            Logger::log(LogLevel::Error, "failed to connect to PLC: {}", static_cast<unsigned>(status));
    } catch (const std::exception& e) {
        Logger::log(LogLevel::Error, "failed to connect to PLC: {}", e.what());
    }
    // The outcome is sent back whether or not the connect failed, so attemptsFinished keeps pace
    // with attemptsQueued.
    ui::Application::dispatchToMainThread([alive = std::move(alive), view, attempt, failed] {
        if (!alive.expired())
            view->onConnectFinished(attempt, failed);
    });
}

void TopBarView::onConnectFinished(std::uint64_t attempt, bool failed)
{
    // Counted first, so even an outdated outcome frees room for another press.
    ++attemptsFinished;
    // A later attempt may already be up; an older failure must not cover its type.
    if (failed && attempt == attemptsQueued)
        showPlcTypeLine("Connection failed");
    connecting.exchange(false);
}

void TopBarView::openWebsite() { openInShell(websiteUrl); }

void TopBarView::checkUpdate() noexcept
{
    try {
        // The version source is read from the environment on the main thread, at submit time.
        pool->submit([alive = lifetime(), view = this, source = versionFileSourceFromEnvironment()] {
            checkUpdateTask(alive, view, source);
        });
    } catch (const std::exception& e) {
        Logger::log(LogLevel::Error, "failed to fetch version file: {}", e.what());
    }
}

void TopBarView::checkUpdateTask(std::weak_ptr<void> alive, TopBarView* view, const VersionFileSource& source)
{
    try {
        // Runs on a pool worker; a fetch that throws is logged, and nothing reaches the main
        // thread.
        AvailableVersion available = fetchAvailableVersion(source);
        ui::Application::dispatchToMainThread([alive = std::move(alive), view, available = std::move(available)] {
            if (!alive.expired())
                view->showUpdateAvailable(available);
        });
    } catch (const std::exception& e) {
        Logger::log(LogLevel::Error, "failed to fetch version file: {}", e.what());
    }
}

void TopBarView::showUpdateAvailable(const AvailableVersion& available)
{
    const ProgramVersion& version = available.version;
    // An equal or older version leaves the bar as it is.
    if (!isNewerThanRunning(version))
        return;
    // The URL is stored before the button exists, so any click on the button finds it set.
    updateUrl = available.downloadUrl;
    Logger::log(LogLevel::Info, "new version available: {}.{}.{}", version.major, version.minor, version.patch);

    const Theme& theme = Theme::instance();
    // The plain label is taken out and rebuilt inside a row, so the label and the button sit side
    // by side in the info column.
    infoColumn->removeChild(versionText);
    auto* versionRow = infoColumn->addChild<ui::Stack>(0.0f, 0.0f, 150.0f, 20.0f);
    versionRow->setOrientation(ui::Stack::Horizontal);
    versionRow->setAlignment(ui::Stack::AlignStart);
    versionRow->setDistribution(ui::Stack::Start);
    versionRow->setSpacing(4.0f);
    versionText = addLabel(versionRow, theme);
    versionText->setText(versionLabel());
    versionText->setColor(theme.warningColor());
    auto* updateButton = versionRow->addChild<IconButton>(
        0.0f, 0.0f, 20.0f, 20.0f, AppTextures::svg("icons/update.svg", iconRasterSize, iconRasterSize));
    updateButton->setOnClick([this] { openUpdateUrl(); });
}

// updateUrl is kept as a member, so the pointer passed to the hook stays valid during the call.
void TopBarView::openUpdateUrl() { openInShell(updateUrl.c_str()); }

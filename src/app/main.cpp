// The program's entry: the process-wide services, the main window and the main
// loop, torn down so that no job of the pool outlives anything it uses.
#include <curl/curl.h>

#include <chrono>
#include <exception>
#include <future>
#include <iostream>
#include <system_error>
#include <memory>
#include <vector>

#include "app/AssetLocation.h"
#include "app/MainWindow.h"
#include "app/TerminationSignal.h"
#include "services/PakFile.h"
#include "services/PlcConnection.h"
#include "services/ThreadPool.h"
#include "korvel/ui/Application.h"
#include "korvel/ui/Exceptions.h"
#include "korvel/ui/RenderContext.h"

namespace ui = korvel::ui;

namespace {

constexpr const char* kAppName = "Qelm-Plexa";

// Declared after the application and before the window: the worker drains its
// queue while the views and the application still exist, and only then do they go.
// Shut-down interrupts the library call that is running (connect, browse or read),
// which returns at once without another request, and the PLC jobs still queued
// return without touching the network. What the drain can still wait for: a host
// name being resolved (the resolver cannot be woken), and an update check that is
// running (its own limit, 5 s).
struct JobsStop {
    JobsStop() = default;
    JobsStop(const JobsStop&) = delete;
    JobsStop& operator=(const JobsStop&) = delete;
    ~JobsStop() {
        PlcConnection& plc = PlcConnection::instance();
        plc.beginShutdown();
        // The library forgets an interrupt that lands just before its connect begins:
        // it is repeated, as the main loop does every frame, until the worker is done.
        try {
            auto drained = std::async(std::launch::async, [] { ThreadPool::instance().shutdown(); });
            while (drained.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
                plc.stopEndedCall();
            drained.get();
        } catch (const std::system_error&) {
            ThreadPool::instance().shutdown();  // no thread to wait on: wait here
        }
    }
};

void runProgram() {
    // Before the window can be seen: a signal from then on closes it once the main
    // loop runs, instead of ending the process half started.
    watchTerminationSignals();
    auto context = ui::RenderContext::create(static_cast<int>(ui::RenderBackend::OpenGL), kAppName);
    const std::vector<ui::DeviceInfo> devices = context->listDevices();
    for (const auto& device : devices) {
        std::cout << "Device ID: " << device.id << ", Name: " << device.name << std::endl;
    }
    context->selectDevice(0);
    context->initialize();

    PakFile::load(findAssetsPackage().string());
    ThreadPool::instance().init(1);

    ui::Application app(std::move(context), kAppName);
    ui::Application::setVSync(true);
    JobsStop jobsStop;
    MainWindow mainWindow;
    app.run();
}

}  // namespace

int main() {
    curl_global_init(CURL_GLOBAL_ALL);
    int status = 0;
    try {
        runProgram();
    } catch (const ui::RenderException& error) {
        std::cerr << "RenderException: " << error.what() << " CODE: " << error.code() << '\n';
        status = 1;
    } catch (const std::exception& error) {
        std::cerr << error.what() << '\n';
        status = 1;
    }
    curl_global_cleanup();
    return status;
}

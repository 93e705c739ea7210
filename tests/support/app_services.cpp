/*
 * Test environment that keeps a file-level pointer to the live instance for get(). Before the
 * tests it loads the asset package and starts a one-worker job pool, and it creates the simulated
 * PLC only on first request.
 */
#include "app_services.h"

#include <stdexcept>

#include "services/PlcConnection.h"
#include "services/ThreadPool.h"
#include "test_package.h"

namespace korvel_test {

namespace {
AppServices* current = nullptr;
}

AppServices::AppServices(Options options) : options_(std::move(options)) { current = this; }

AppServices::~AppServices() {
    // The pointer is cleared only if it still names this instance, so a newer environment stays
    // registered.
    if (current == this) current = nullptr;
}

AppServices& AppServices::get() {
    if (!current) throw std::logic_error("no AppServices environment in this test program");
    return *current;
}

void AppServices::SetUp() {
    app_test::loadTestPackage(options_.keepAsset, options_.extraAssets);
    ThreadPool::instance().init(1);
}

void AppServices::TearDown() {
    // The PLC connection is closed before the pool stops and before the simulator is destroyed.
    PlcConnection::instance().disconnect();
    ThreadPool::instance().shutdown();
    plc_.reset();
}

qelm_test::PlcSim& AppServices::plc() {
    if (!plc_) plc_ = std::make_unique<qelm_test::PlcSim>(qelm_test::plcsimProgram(options_.plcProgram));
    return *plc_;
}

}  // namespace korvel_test

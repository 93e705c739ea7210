// The application's process-wide services, set up once per test program for the view
// tests: the asset package (the program's assets plus a test's own), the job pool
// with its one worker, and the simulated PLC, started on first use. The theme, the
// texture cache and the connection holder are the program's own singletons over them.
//
//   int main(int argc, char** argv) {
//       ::testing::InitGoogleTest(&argc, argv);
//       ::testing::AddGlobalTestEnvironment(new korvel_test::AppServices({}));
//       return RUN_ALL_TESTS();
//   }
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "PakWriter.h"
#include "plcsim_fixture.h"

namespace korvel_test {

class AppServices : public ::testing::Environment {
public:
    struct Options {
        // Which of the program's assets the package keeps; all by default.
        std::function<bool(std::string_view)> keepAsset = [](std::string_view) { return true; };
        std::vector<PakSource> extraAssets;
        // The program the simulated PLC runs (tools/plcsim/programs).
        std::string plcProgram = "demo.json";
    };

    explicit AppServices(Options options);
    ~AppServices() override;

    // Loads the package and starts the job pool's worker.
    void SetUp() override;
    // Disconnects the PLC connection, stops the job pool and the simulator.
    void TearDown() override;

    // The environment of the running test program.
    static AppServices& get();
    // The simulated PLC, started on the first call.
    qelm_test::PlcSim& plc();

private:
    Options options_;
    std::unique_ptr<qelm_test::PlcSim> plc_;
};

}  // namespace korvel_test

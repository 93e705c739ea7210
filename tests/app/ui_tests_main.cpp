// The theme, texture cache and widget tests share one process-wide package: the
// program's assets plus a few of our own for the failure paths.
#include "test_package.h"
#include "ui_test_assets.h"

#include <gtest/gtest.h>

namespace {

class ProgramPackage : public ::testing::Environment {
public:
    void SetUp() override
    {
        app_test::loadTestPackage([](std::string_view) { return true; }, app_test::extraAssets());
    }
};

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new ProgramPackage);
    return RUN_ALL_TESTS();
}

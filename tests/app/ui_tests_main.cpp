// The theme, texture cache and widget tests share the process-wide services over one
// package: the program's assets plus a few of our own for the failure paths.
#include "app_services.h"
#include "ui_test_assets.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    korvel_test::AppServices::Options options;
    options.extraAssets = app_test::extraAssets();
    ::testing::AddGlobalTestEnvironment(new korvel_test::AppServices(std::move(options)));
    return RUN_ALL_TESTS();
}

// A process whose package lacks the font and the spinner's image: the theme refuses to
// start.
#include "Theme.h"
#include "test_package.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

class PackageWithoutFontAndSpinner : public ::testing::Environment {
public:
    void SetUp() override
    {
        app_test::loadTestPackage(
            [](std::string_view name) {
                return name != "fonts/montserrat-font/MontserratMedium.ttf" && name != "icons/loading.png";
            },
            {});
    }
};

TEST(BarePackage, TheThemeFailsWithoutTheFontOnEveryAttempt)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            Theme::instance();
            ADD_FAILURE() << "a theme without its font";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Failed to load default font asset");
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new PackageWithoutFontAndSpinner);
    return RUN_ALL_TESTS();
}

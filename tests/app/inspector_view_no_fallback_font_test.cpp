// The watch table in a program whose package lost the fallback font: it still starts,
// and every character its one font lacks shows as its code point.
#include "app_services.h"
#include "watch_table_test.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using WatchTableWithoutFallbackFont = app_test::WatchTable;

TEST_F(WatchTableWithoutFallbackFont, CharactersBeyondTheFontShowAsTheirCodePoints)
{
    char greek[] = "Tank.\xCE\xA9";
    char cyrillic[] = "\xD0\x9D";
    char latin[] = "Gr\xC3\xB6\xC3\x9F" "e";
    std::vector<qelm_s7_tag> tags{{5, {}, greek}, {5, {}, cyrillic}, {5, {}, latin}};
    for (const qelm_s7_tag& tag : tags)
        TagInspector::instance().add(&tag);
    step(2);
    EXPECT_EQ(rows(), (std::vector<std::vector<std::string>>{{"Name", "Type", "Value"},
                                                             {R"(Tank.\U+03A9)", "INT"},
                                                             {R"(\U+041D)", "INT"},
                                                             {"Gr\xC3\xB6\xC3\x9F" "e", "INT"}}));
}

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    korvel_test::AppServices::Options options;
    options.keepAsset = [](std::string_view name) { return name.rfind("fonts/dejavu-fonts/", 0) != 0; };
    ::testing::AddGlobalTestEnvironment(new korvel_test::AppServices(std::move(options)));
    return RUN_ALL_TESTS();
}

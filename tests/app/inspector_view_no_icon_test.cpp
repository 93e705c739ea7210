// The watch table in a program whose package lost the remove icon: each row keeps a
// text button "x" that removes it.
#include "app_services.h"
#include "watch_table_test.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using WatchTableWithoutIcon = app_test::WatchTable;

TEST_F(WatchTableWithoutIcon, EachRowShowsAnXThatRemovesIt)
{
    char first[] = "Line.A";
    char second[] = "Line.B";
    // Tag types 5 and 1 show as INT and BOOL. The inspector's entries hold pointers into this
    // vector, so it must not grow while the tags are watched.
    std::vector<qelm_s7_tag> tags{{5, {}, first}, {1, {}, second}};
    for (const qelm_s7_tag& tag : tags)
        TagInspector::instance().add(&tag);
    step(2);
    // Nothing is read, so each value stays empty, and the third cell of each row is its remove
    // button's "x".
    EXPECT_EQ(rows(), (std::vector<std::vector<std::string>>{
                          {"Name", "Type", "Value"}, {"Line.A", "INT", "x"}, {"Line.B", "BOOL", "x"}}));

    const auto button = removeButtonOf("Line.A");
    ASSERT_TRUE(button);
    // Removing Line.A leaves one entry, which points at the second tag.
    click(*button);
    ASSERT_EQ(TagInspector::instance().entries().size(), 1u);
    EXPECT_EQ(TagInspector::instance().entries()[0].tag, &tags[1]);
}

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    korvel_test::AppServices::Options options;
    // Every asset except the remove icon is kept, so the program starts without it.
    options.keepAsset = [](std::string_view name) { return name != "icons/remove.svg"; };
    ::testing::AddGlobalTestEnvironment(new korvel_test::AppServices(std::move(options)));
    return RUN_ALL_TESTS();
}

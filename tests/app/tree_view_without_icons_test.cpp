// The tree view with a package that lacks the folder and tag icons.
#include "tree_view_fixture.h"

namespace {

using namespace tree_view_test;

TEST_F(TreeViewTest, RowsWithoutTheirIconsStillShowNamesTooltipsAndTakeClicks)
{
    connect(demo());
    // Asserted because the later steps look rows up by name and mean nothing if the demo folders
    // never appeared.
    ASSERT_TRUE(treeShows(demoFolders));
    toggle("Production");
    const auto batchCounter = row("BatchCounter");
    ASSERT_TRUE(batchCounter);
    // Hovering the row is what brings up the tooltip that the next line looks for in the frame's
    // tree panel.
    hover(*batchCounter);
    EXPECT_TRUE(findText(frame(), treePanel(), "Datatype: DINT"));
    // Exactly one texture is drawn: with both icons left out of the package, no row draws an image
    // of its own.
    EXPECT_EQ(texturesDrawn().size(), 1u) << "an image besides the font's";

    click(*batchCounter);
    ASSERT_EQ(inspector.entries().size(), 1u);
    EXPECT_EQ(inspector.entries()[0].name, "Production.BatchCounter");
}

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    korvel_test::AppServices::Options options;
    // Keeps every asset except the two icons, so the package these tests run on lacks only the
    // folder and tag images.
    options.keepAsset = [](std::string_view name) { return name != "icons/folder.svg" && name != "icons/tag.svg"; };
    ::testing::AddGlobalTestEnvironment(new korvel_test::AppServices(std::move(options)));
    return RUN_ALL_TESTS();
}

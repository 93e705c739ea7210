/*
 * Checks the built asset package named by QELM_ASSETS_PAK against what the program looks up. Each
 * entry must appear exactly once and be listed in programAssets, every listed asset must be
 * present, and the font entry must have its expected size and a TrueType header.
 */
#include "services/PakFile.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// Every asset the program looks up.
const std::set<std::string> programAssets{
    "fonts/dejavu-fonts/DejaVuSans.ttf",
    "fonts/montserrat-font/MontserratMedium.ttf",
    "icons/folder.svg",
    "icons/korvel.svg",
    "icons/loading.png",
    "icons/remove.svg",
    "icons/tag.svg",
    "icons/update.svg",
};

TEST(AssetsPak, HoldsEveryAssetTheProgramUsesAndNothingElse)
{
    const PakFile pak = PakFile::read(QELM_ASSETS_PAK);
    std::set<std::string> names;
    for (const PakEntry& entry : pak.list()) {
        // emplace reports false in .second when the name is already in the set, which marks a
        // duplicate entry.
        EXPECT_TRUE(names.emplace(entry.name).second) << "twice: " << entry.name;
        EXPECT_TRUE(programAssets.count(std::string(entry.name))) << "not used by the program: " << entry.name;
    }
    for (const std::string& name : programAssets)
        EXPECT_TRUE(names.count(name)) << "missing: " << name;
}

TEST(AssetsPak, TheFontIsTheCheckedMontserratMedium)
{
    const PakFile pak = PakFile::read(QELM_ASSETS_PAK);
    const auto font = pak.lookup("fonts/montserrat-font/MontserratMedium.ttf");
    ASSERT_TRUE(font);
    // The exact byte count pins one specific font file; any other build of the same font fails
    // here.
    EXPECT_EQ(font->size, 330872u);
    // A TrueType file starts with the sfnt version 1.0.
    ASSERT_GE(font->size, 4u);
    EXPECT_EQ(font->data[0], 0x00);
    EXPECT_EQ(font->data[1], 0x01);
    EXPECT_EQ(font->data[2], 0x00);
    EXPECT_EQ(font->data[3], 0x00);
}

} // namespace

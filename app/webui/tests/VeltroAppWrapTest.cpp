#include "app/webui/VeltroAppWrap.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string fileText(const std::string& subPath) {
    std::ifstream file(std::string(TARNBY_WEBUI_FOLDER) + "/" + subPath, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

struct ItemCase {
    const char* subPath;
    const char* mimeType;
};

class WebUiBundle : public ::testing::TestWithParam<ItemCase> {
  protected:
    RefPtr<SX_2_3::SxWrap> wrap = VeltroAppWrap::VeltroAppWrap().createSxWrap();
};

// Each page file is served unchanged under its path, with the type the page needs.
TEST_P(WebUiBundle, ServesThePageFilesAsTheyAre) {
    SX_2_3::SxWrapManifest::ItemInfo info;
    const RefPtr<SX_2_3::SxWrapItem> item = wrap->getItem(GetParam().subPath, info);
    ASSERT_TRUE(item) << GetParam().subPath;
    EXPECT_EQ(info.mimeType, GetParam().mimeType);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(item->getContent()),
                          item->getContentLength()),
              fileText(GetParam().subPath));
}

INSTANTIATE_TEST_SUITE_P(Items, WebUiBundle,
                         ::testing::Values(ItemCase{"index.html", "text/html"},
                                           ItemCase{"first_page.js", "application/x-javascript"},
                                           ItemCase{"first_page.css", "text/css"}));

TEST(WebUiBundleManifest, NamesTheBundleAndKnowsNoOtherPath) {
    const RefPtr<SX_2_3::SxWrap> wrap = VeltroAppWrap::VeltroAppWrap().createSxWrap();
    ASSERT_TRUE(wrap->getManifest());
    EXPECT_EQ(wrap->getManifest()->getManifestName(), "VeltroAppWrap");
    EXPECT_EQ(wrap->getItemCount(), VeltroAppWrap::VeltroAppWrap::kItemCount);
    SX_2_3::SxWrapManifest::ItemInfo info;
    EXPECT_FALSE(wrap->getItem("assets/js/app.6681058f.js", info));
    EXPECT_FALSE(wrap->getItem("INDEX.HTML", info));
}

}  // namespace

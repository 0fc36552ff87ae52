/*
 * Checks a text store whose keys ignore letter case, keep the order of their first insertion, and
 * stay findable after another key is removed.
 */
#include "common/HeaderDictionary.h"

#include <gtest/gtest.h>

using namespace vantorel;

TEST(HeaderDictionary, KeysIgnoreCaseLaterValueWinsOrderKept) {
    HeaderDictionary header;
    header.Set("SIMPLE", "T");
    header.Set("Exptime", "10");
    header.Set("OBJECT", "M31");
    header.Set("EXPTIME", "20");

    ASSERT_NE(header.Find("exptime"), nullptr);
    EXPECT_EQ(*header.Find("exptime"), "20");
    EXPECT_EQ(*header.Find("ExpTime"), "20");
    // Four Set calls leave three entries: EXPTIME replaces the value under Exptime, which keeps
    // its first spelling and its place.
    EXPECT_EQ(header.Size(), 3u);
    EXPECT_EQ(header.Find("FILTER"), nullptr);

    std::vector<std::string> keys;
    for (const auto& [key, value] : header)
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"SIMPLE", "Exptime", "OBJECT"}));
}

TEST(HeaderDictionary, RemoveKeepsTheOthersFindable) {
    HeaderDictionary header;
    header.Set("A", "1");
    header.Set("B", "2");
    header.Set("C", "3");
    EXPECT_TRUE(header.Remove("b"));
    EXPECT_FALSE(header.Remove("b"));
    EXPECT_EQ(*header.Find("c"), "3");
    EXPECT_EQ(*header.Find("A"), "1");
    // Must reach the entry stored as C; a lookup left stale by the removal would add a third entry
    // instead.
    header.Set("c", "4");
    EXPECT_EQ(header.Size(), 2u);
    EXPECT_EQ(*header.Find("C"), "4");
}

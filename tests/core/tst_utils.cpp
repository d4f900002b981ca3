/*
 * Checks the text comparison, search key and tick helpers at the edges of their case folding and
 * ordering.
 */
#include "core/uUtils.h"

#include <gtest/gtest.h>

using namespace vopa;

TEST(Utils, AsciiComparisonsFoldOnlyAToZ)
{
    EXPECT_TRUE(SameTextAscii(QStringLiteral("SQLite"), QStringLiteral("sqlite")));
    // Letters outside A..Z keep their case: É and é differ.
    EXPECT_FALSE(SameTextAscii(QStringLiteral("CAFÉ"), QStringLiteral("café")));
    // Negative only if case is folded: by raw code "a" (97) sorts after "A" (65).
    EXPECT_LT(CompareTextAscii(QStringLiteral("abc"), QStringLiteral("ABD")), 0);
    EXPECT_GT(CompareTextAscii(QStringLiteral("abcd"), QStringLiteral("ABC")), 0);
}

TEST(Utils, SearchKeyLowersAllOfUnicodeWithoutFoldingAccents)
{
    EXPECT_EQ(LowerSearchKey(QStringLiteral("ÉLAN ÖSTERREICH Σ")), QStringLiteral("élan österreich σ"));
    EXPECT_EQ(LowerSearchKey(QStringLiteral("éa")), QStringLiteral("éa"));
}

TEST(Utils, TickCountIsMonotonic)
{
    const auto a = TickCount64();
    const auto b = TickCount64();
    // Equality is allowed, as both calls may fall within one tick.
    EXPECT_LE(a, b);
}

// Password keys and mask table: what depends on what.
#include "cipher/KeyTable.h"
#include "cipher/MaskTable.h"
#include "tests/KeyedCipher.h"

#include <gtest/gtest.h>

using namespace coffrix;
using namespace coffrix::test;

TEST(KeyTable, DependsOnThePasswordAloneNotOnEarlierDraws)
{
    PasswordKeys a, b;
    Random ra, rb;
    // `rb` is seeded and advanced by 17 draws while `ra` stays as constructed, so equal tables
    // show that BuildKeyTable does not depend on the generator's prior state.
    RandomReset(rb);
    RandomSeed(rb, 99);
    for (int i = 0; i < 17; ++i)
        RandomNext(rb);
    BuildKeyTable(a, ra, "correct horse battery");
    BuildKeyTable(b, rb, "correct horse battery");
    EXPECT_EQ(a.PasswordSum, b.PasswordSum);
    EXPECT_EQ(a.KeyTable, b.KeyTable);
}

TEST(KeyTable, PasswordSumWeighsEachCodeByItsPosition)
{
    PasswordKeys s;
    Random r;
    BuildKeyTable(s, r, "abcdefghij");
    // For "abcdefghij" the sum is Σ i·(96+i) = 96·55 + 385 = 5665.
    int expected = 0;
    for (int i = 1; i <= 10; ++i)
        expected += i * ('a' + i - 1);
    EXPECT_EQ(s.PasswordSum, expected);

    PasswordKeys reordered;
    // Reversed, the sum is Σ j·(107−j) = 5885 − 385 = 5500, which differs from 5665 although the
    // letters are the same.
    BuildKeyTable(reordered, r, "jihgfedcba");
    EXPECT_NE(s.PasswordSum, reordered.PasswordSum) << "same letters in another order";
    EXPECT_NE(s.KeyTable, reordered.KeyTable);

    PasswordKeys longest;
    BuildKeyTable(longest, r, ByteText(40, '\xff'));
    // 209100 = 255 × (1+…+40) = 255 × 820, so each 0xff byte counts as 255, not as a negative
    // char.
    EXPECT_EQ(longest.PasswordSum, 209100);
}

TEST(KeyTable, EveryCharacterOfTheShortestAndLongestPasswordCounts)
{
    // Changing any one character must change the table: with 10 characters
    // the first 100 copies carry all ten, with 40 the first 25 copies do.
    for (const ByteText& base : {ByteText("0123456789"), ByteText("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn")}) {
        PasswordKeys reference;
        Random r;
        BuildKeyTable(reference, r, base);
        for (std::size_t i = 0; i < base.size(); ++i) {
            ByteText changed = base;
            // '#' appears in neither base string, so each replacement really changes one
            // character.
            changed[i] = '#';
            PasswordKeys s;
            BuildKeyTable(s, r, changed);
            EXPECT_NE(s.KeyTable, reference.KeyTable) << "length " << base.size() << " position " << i;
        }
    }
}

TEST(MaskTable, OddColumnsFollowSeed1AndEvenColumnsFollowBothSeeds)
{
    // The four seed pairs differ only in the last digit of one seed, which isolates the effect of
    // each seed on the mask table.
    const auto base = Keyed("a fine password", 123456789012345.0, 987654321098765.0);
    const auto again = Keyed("a fine password", 123456789012345.0, 987654321098765.0);
    const auto otherSeed2 = Keyed("a fine password", 123456789012345.0, 987654321098766.0);
    const auto otherSeed1 = Keyed("a fine password", 123456789012346.0, 987654321098765.0);

    EXPECT_EQ(base->masks.MaskTable, again->masks.MaskTable);
    // Columns are indexed from 1 up to kMaskColumns inclusive.
    for (int c = 1; c <= kMaskColumns; ++c) {
        if (c % 2 == 1) {
            EXPECT_EQ(base->masks.MaskTable[c], otherSeed2->masks.MaskTable[c]) << "column " << c;
            EXPECT_NE(base->masks.MaskTable[c], otherSeed1->masks.MaskTable[c]) << "column " << c;
        } else {
            EXPECT_NE(base->masks.MaskTable[c], otherSeed2->masks.MaskTable[c]) << "column " << c;
            // The even columns continue the stream the odd ones left.
            EXPECT_NE(base->masks.MaskTable[c], otherSeed1->masks.MaskTable[c]) << "column " << c;
        }
    }
}

TEST(MaskTable, EntriesAreBytesAndRunsFollowRowsModuloThousand)
{
    const auto s = Keyed("another password", 111111111111111.0, 222222222222222.0);
    for (int c = 1; c <= kMaskColumns; ++c) {
        for (int r = 0; r < kMaskRows; ++r) {
            ASSERT_GE(s->masks.MaskTable[c][r], 0);
            ASSERT_LE(s->masks.MaskTable[c][r], 255);
        }
        // Run positions are 1-based and wrap on row position % 1000: position 1 reads row 1,
        // position 1000 reads row 0, and position 1001 reads row 1 again.
        for (int position = 1; position <= kBlockSize; ++position)
            ASSERT_EQ(s->masks.MaskRuns[c][position - 1], s->masks.MaskTable[c][position % 1000])
                << "column " << c << " position " << position;
    }
}

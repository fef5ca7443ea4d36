// The priority table: the MIB's names and numbers against the
// controller's codes.
#include <gtest/gtest.h>

#include "parse.h"
#include "priority.h"

namespace poectl::test {
namespace {

TEST(Priority, TheMibsNumbersAndTheFirmwaresCodes)
{
    const auto critical = priority_by_name("critical");
    const auto high = priority_by_name("high");
    const auto low = priority_by_name("low");
    // Stops the test here if a name is not found, since the lines below dereference all three
    // results.
    ASSERT_TRUE(critical && high && low);
    EXPECT_EQ(critical->mib_value, 1u);
    EXPECT_EQ(high->mib_value, 2u);
    EXPECT_EQ(low->mib_value, 3u);
    EXPECT_EQ(critical->code, 1u);
    EXPECT_EQ(high->code, 2u);
    EXPECT_EQ(low->code, 3u);
    EXPECT_FALSE(priority_by_name("urgent"));
    // 0 and 4 lie just outside the table's range of 1 to 3.
    EXPECT_FALSE(priority_by_mib_value(0));
    EXPECT_FALSE(priority_by_mib_value(4));
}

TEST(Priority, EveryRowReadsBackAsItself)
{
    // Looks each row up by its number and by its code, so a row that shares either with an earlier
    // one would come back under the wrong name.
    for (const PriorityName &r : priority_names()) {
        EXPECT_EQ(priority_by_mib_value(r.mib_value)->name, r.name);
        EXPECT_EQ(priority_of_code(r.code).name, r.name);
        EXPECT_TRUE(priority_code_named(r.code));
    }
}

// priority_of_code gives a row even for a code the table lacks, so only priority_code_named tells
// a real low, code 3, from the fallback.
TEST(Priority, UnnamedCodesReadAsTheLeast)
{
    EXPECT_EQ(priority_of_code(0).name, "low"); // the power-on default
    EXPECT_FALSE(priority_code_named(0));
    EXPECT_EQ(priority_of_code(200).name, "low");
    EXPECT_FALSE(priority_code_named(200));
}

} // namespace
} // namespace poectl::test

namespace poectl::test {
namespace {

// What the user writes: a name of the table or a code; the text shown.
TEST(Priority, NamesAndCodesAsWritten)
{
    EXPECT_EQ(parse_priority("critical", "priority"), 1);
    EXPECT_EQ(parse_priority("high", "priority"), 2);
    EXPECT_EQ(parse_priority("low", "priority"), 3);
    // A number needs no row in the table: 7 and 0x10 pass as they are, while 256, one more than a
    // byte holds, is refused.
    EXPECT_EQ(parse_priority("7", "priority"), 7);
    EXPECT_EQ(parse_priority("0x10", "priority"), 16);
    EXPECT_THROW(parse_priority("urgent", "priority"), UsageError);
    // Names must match in case too.
    EXPECT_THROW(parse_priority("Critical", "priority"), UsageError);
    EXPECT_THROW(parse_priority("256", "priority"), UsageError);
    EXPECT_EQ(priority_text(1), "1 critical");
    EXPECT_EQ(priority_text(3), "3 low");
    // An unnamed code shows as its bare number, without the low that priority_of_code would give
    // it.
    EXPECT_EQ(priority_text(0), "0");
    EXPECT_EQ(priority_text(9), "9");
    EXPECT_EQ(priority_order_text(), "critical (1) is served first, then high (2), then low (3)");
}

} // namespace
} // namespace poectl::test

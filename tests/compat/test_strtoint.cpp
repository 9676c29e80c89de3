// The conversion of the stored mask count: exactly the accepted forms.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "core/errors.h"
#include "compat/strtoint.h"

namespace {

// Pins down which texts convert to a 32-bit integer and how failure is reported. One table drives
// both TryStrToInt, which returns a flag, and StrToInt, which throws, so the two must accept the
// same texts.
struct Row {
    const char* text;
    std::optional<std::int32_t> value; // nothing: the conversion fails
};

// Hexadecimal takes up to eight digits as a 32-bit pattern, so $FFFFFFFF is -1 and its negation 1.
// $00000000F fails on its nine digits despite its small value, whereas leading zeros in a decimal
// don't count against it.
const Row kRows[] = {
    {"0", 0},
    {"2", 2},
    {"  2", 2},
    {"+2", 2},
    {"-2", -2},
    {" -17", -17},
    {"007", 7},
    {"2147483647", 2147483647},
    {"-2147483648", INT32_MIN},
    {"000000000002147483647", 2147483647},
    {"$2", 2},
    {"x1f", 31},
    {"X1F", 31},
    {"0x10", 16},
    {"0XaB", 171},
    {"$7FFFFFFF", 2147483647},
    {"$80000000", INT32_MIN},
    {"$FFFFFFFF", -1},
    {"-$2", -2},
    {"+$10", 16},
    {"-$80000000", INT32_MIN},
    {"-0xFFFFFFFF", 1},
    {"  $00000001", 1},
    // Everything else fails.
    {"", std::nullopt},
    {" ", std::nullopt},
    {"abc", std::nullopt},
    {"2 ", std::nullopt},
    {"2x", std::nullopt},
    {"\t2", std::nullopt},
    {"- 2", std::nullopt},
    {"+", std::nullopt},
    {"-", std::nullopt},
    {"+-2", std::nullopt},
    {"--2", std::nullopt},
    {"2147483648", std::nullopt},
    {"-2147483649", std::nullopt},
    {"99999999999999999999", std::nullopt},
    {"$", std::nullopt},
    {"0x", std::nullopt},
    {"x", std::nullopt},
    {"$123456789", std::nullopt},
    {"$00000000F", std::nullopt},
    {"$G", std::nullopt},
    {"$ 1", std::nullopt},
    {"$1 ", std::nullopt},
    {"0x-1", std::nullopt},
    {"$-1", std::nullopt},
    {"1.0", std::nullopt},
    {"1e3", std::nullopt},
    {"0b1", std::nullopt},
    {"#10", std::nullopt},
    {"0h10", std::nullopt},
};

TEST(StrToInt, AcceptsExactlyTheDocumentedForms)
{
    for (const Row& row : kRows) {
        // No row expects 12345, so finding it afterwards proves that a failed conversion left the
        // variable untouched.
        std::int32_t value = 12345;
        bool ok = sw::TryStrToInt(row.text, value);
        EXPECT_EQ(ok, row.value.has_value()) << "'" << row.text << "'";
        EXPECT_EQ(value, row.value.value_or(12345)) << "'" << row.text << "'";
        if (row.value) {
            EXPECT_EQ(sw::StrToInt(row.text), *row.value) << "'" << row.text << "'";
        } else {
            EXPECT_THROW(sw::StrToInt(row.text), sw::AppError) << "'" << row.text << "'";
        }
    }
}

TEST(StrToInt, TheFailureNamesTheText)
{
    try {
        sw::StrToInt("2 ");
        // Reached only if nothing was thrown; without it the test would then pass unnoticed.
        FAIL();
    } catch (const sw::AppError& e) {
        EXPECT_STREQ(e.what(), "'2 ' is not a valid integer value");
    }
}

TEST(StrToInt, AnEmbeddedNulIsNotTheEnd)
{
    // The table's C strings cannot carry a NUL, hence a separate test. The explicit length 2 keeps
    // it in the text, and a conversion stopping there would wrongly accept 2.
    std::int32_t value = 0;
    EXPECT_FALSE(sw::TryStrToInt(std::string("2\0", 2), value));
}

} // namespace

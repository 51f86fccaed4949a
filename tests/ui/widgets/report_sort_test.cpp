// The report list's column format, comparison, sort order and edit
// keys, without widgets.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "ui/widgets/ReportColumnFormat.h"
#include "ui/widgets/ReportEditKeys.h"
#include "ui/widgets/ReportSort.h"

namespace {

using Columns = std::vector<ReportColumn>;
// Single-letter aliases keep each expected column on one line.
constexpr ReportAlign L = ReportAlign::Left, C = ReportAlign::Center, R = ReportAlign::Right;

// A missing width becomes 100 and a non-numeric one becomes 0. Alignment 1 is centre, 2 is right,
// and any other value is left. Spaces before a width are accepted, and empty ';' pieces are
// skipped.
TEST(ReportColumnFormat, ParsesTitlesWidthsAndAlignments) {
    struct Case {
        const char* format;
        Columns expected;
    };
    const Case cases[] = {
        {"Name,150;Number", {{"Name", 150, L}, {"Number", 100, L}}},
        {"A,80,1;B,60,2", {{"A", 80, C}, {"B", 60, R}}},
        {"Agents, 230;Call, 100;", {{"Agents", 230, L}, {"Call", 100, L}}},
        {"A,80,7;B,60,x", {{"A", 80, L}, {"B", 60, L}}},
        // Empty descriptions and fields are dropped: the 2 moves up to the width.
        {";;X,,2;;", {{"X", 2, L}}},
        {"Title, wide", {{"Title", 0, L}}},
        {"", {}},
        {";;;", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseReportColumns(c.format), c.expected) << c.format;
}

// Both texts are tried as hex, then as decimal (allowing a percent sign or an exponent), then as a
// date or time in the given order, and finally compared as case-sensitive text. An empty text
// sorts first. The year fills dates written without one.
TEST(ReportCompare, ReadsHexThenNumberThenDateThenText) {
    const ReportCompareOptions monthFirst{DateOrder::MonthDayYear, 2024};
    const ReportCompareOptions dayFirst{DateOrder::DayMonthYear, 2024};
    struct Case {
        const char* a;
        const char* b;
        int expected;
        ReportCompareOptions options;
    };
    const Case cases[] = {
        {"9", "10", -1, monthFirst},     // hex 9 < 16
        {"10", "1F", -1, monthFirst},    // 16 < 31
        {"0x10", "15", -1, monthFirst},  // 16 < 21
        {"ff", "FF", 0, monthFirst},
        {"2.5", "10", -1, monthFirst},   // not hex: decimal
        {"12.5%", "3%", 1, monthFirst},
        {"1e3", "999.5", 1, monthFirst},
        {"12/31/2020", "1/2/2021", -1, monthFirst},
        {"31/12/2020", "02/01/2021", -1, dayFirst},
        {"31.12.2020 23:59", "1.1.2021 0:00", -1, dayFirst},
        {"10:30", "9:15", 1, monthFirst},
        {"9:15 PM", "10:30 AM", 1, monthFirst},
        {"March 4, 2021", "Feb 28 2021", 1, monthFirst},
        {"x", "X", 1, monthFirst},       // case-sensitive text
        {"b", "B", 0, monthFirst},       // both hex digits: equal values
        {"abc", "abd", -1, monthFirst},
        {"", "5", -1, monthFirst},
        {"", "", 0, monthFirst},
        {"12/31/2020", "31/12/2020", -1, monthFirst},  // the second is no date here: text
    };
    // Each case also runs swapped and must flip its sign, so the comparison stays antisymmetric
    // across every reading.
    for (const Case& c : cases) {
        EXPECT_EQ(CompareReportTexts(c.a, c.b, c.options), c.expected) << c.a << " vs " << c.b;
        EXPECT_EQ(CompareReportTexts(c.b, c.a, c.options), -c.expected) << c.b << " vs " << c.a;
    }
}

// The whole text must be hex. Leading spaces, a sign and a 0x prefix are accepted, "-1" gives
// 0xFFFFFFFF, and nine F digits stop at 0xFFFFFFFF. A trailing space, an empty digit run or a
// non-hex letter gives no value.
TEST(ReportCompare, HexReadingFollowsTheCLibrary) {
    struct Case {
        const char* text;
        std::optional<uint32_t> value;
    };
    const Case cases[] = {
        {" 1f", 0x1F},      {"+a", 0xA},         {"-1", 0xFFFFFFFFu}, {"0X1b", 0x1B},
        {"FFFFFFFFF", 0xFFFFFFFFu}, {"0x", std::nullopt}, {"1F ", std::nullopt}, {"g", std::nullopt},
        {"", std::nullopt}, {" ", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseReportHex(c.text), c.value) << '"' << c.text << '"';
}

// Impossible days and times are rejected: February 30, month 13, hour 24, minute 61, a fourth
// field, an unknown month name and mixed separators. The 2024 leap day passes in slash and ISO
// form, and a date without a year takes the given year.
TEST(ReportCompare, DatesMustBeRealDays) {
    for (const char* text : {"2/30/2021", "13/1/2021", "1/1/2021 24:00", "1/2/3/4", "10:61", "Smarch 3 2020", "1-2/2020"})
        EXPECT_FALSE(ParseReportDate(text, DateOrder::MonthDayYear, 2024)) << text;
    EXPECT_TRUE(ParseReportDate("2/29/2024", DateOrder::MonthDayYear, 2024));
    EXPECT_TRUE(ParseReportDate("2024-02-29", DateOrder::MonthDayYear, 2024));
    EXPECT_EQ(ParseReportDate("3/4", DateOrder::MonthDayYear, 2024), ParseReportDate("3/4/2024", DateOrder::MonthDayYear, 2024));
    EXPECT_EQ(DateOrderFromPattern("dd/MM/yyyy"), DateOrder::DayMonthYear);
    EXPECT_EQ(DateOrderFromPattern("M/d/yy"), DateOrder::MonthDayYear);
    EXPECT_EQ(DateOrderFromPattern("yyyy-MM-dd"), DateOrder::YearMonthDay);
}

// Turns the index order from ReportSortOrder into the texts in that order.
std::vector<std::string> Apply(const std::vector<std::string>& texts, const std::vector<int>& order) {
    std::vector<std::string> sorted;
    for (int index : order) sorted.push_back(texts[static_cast<size_t>(index)]);
    return sorted;
}

// Separator rows keep their indices, and rows before the first separator form a group too. Without
// a separator, "Group" sorts as text before the lowercase letters.
TEST(ReportSortOrder, SortsEachGroupBetweenSeparators) {
    const ReportCompareOptions options;
    using Texts = std::vector<std::string>;
    struct Case {
        Texts texts;
        std::optional<std::string> separator;
        bool ascending;
        Texts expected;
    };
    const Case cases[] = {
        {{"1F", "9", "10"}, std::nullopt, true, {"9", "10", "1F"}},
        {{"1F", "9", "10"}, std::nullopt, false, {"1F", "10", "9"}},
        {{"Group", "c", "a", "b", "Group", "z", "x", "y"}, "Group", true,
         {"Group", "a", "b", "c", "Group", "x", "y", "z"}},
        {{"Group", "c", "a", "b", "Group", "z", "x", "y"}, "Group", false,
         {"Group", "c", "b", "a", "Group", "z", "y", "x"}},
        // Rows before the first separator are a group too; "group" is no separator.
        {{"b", "a", "Group", "group", "Group", "d", "c"}, "Group", true, {"a", "b", "Group", "group", "Group", "c", "d"}},
        {{"b", "a", "Group", "c"}, std::nullopt, true, {"Group", "a", "b", "c"}},
        {{}, "Group", true, {}},
        {{"only"}, std::nullopt, false, {"only"}},
    };
    for (const Case& c : cases) EXPECT_EQ(Apply(c.texts, ReportSortOrder(c.texts, c.separator, c.ascending, options)), c.expected);
}

TEST(ReportSortOrder, MixedTextsGiveAPermutationAndNumbersComeOutOrdered) {
    // Numbers, dates, words and hex in one column do not compare
    // transitively; the sort must still return every row exactly once.
    std::mt19937 random(7);
    const char* pool[] = {"10", "1F", "2.5", "3%", "1/2/2021", "12/31/2020", "10:30", "abc", "B", "", "0x7", "-1", "1e5", "Z"};
    for (int round = 0; round < 50; ++round) {
        std::vector<std::string> texts;
        const int rows = 1 + static_cast<int>(random() % 300);
        for (int i = 0; i < rows; ++i) texts.push_back(pool[random() % std::size(pool)]);
        std::vector<int> order = ReportSortOrder(texts, std::optional<std::string>("abc"), round % 2 == 0, {});
        // Sorting the returned indices and matching them to 0 through rows-1 proves each row
        // appears exactly once.
        std::sort(order.begin(), order.end());
        for (int i = 0; i < rows; ++i) ASSERT_EQ(order[static_cast<size_t>(i)], i);
    }
    std::vector<std::string> numbers;
    // Every text has a '.' and so is never hex, so all of them read as decimals, compare
    // transitively, and must come out in non-decreasing numeric order.
    for (int i = 0; i < 1000; ++i) numbers.push_back(std::to_string(random() % 5000) + "." + std::to_string(random() % 10));
    const std::vector<std::string> sorted = Apply(numbers, ReportSortOrder(numbers, std::nullopt, true, {}));
    for (size_t i = 1; i < sorted.size(); ++i) ASSERT_LE(std::stod(sorted[i - 1]), std::stod(sorted[i])) << i;
}

// For a list of 3 rows and 2 columns, each key at a given cell must yield the expected step and,
// for moves, the target cell.
TEST(ReportEditKeys, MoveSaveOrDiscard) {
    using S = ReportEditStep;
    struct Case {
        ReportEditKey key;
        int row, column;
        S expected;
    };
    // A list of 3 rows and 2 columns.
    const Case cases[] = {
        {ReportEditKey::Tab, 1, 0, {S::SaveAndMove, 1, 1}},
        {ReportEditKey::Tab, 1, 1, {S::SaveAndMove, 1, 0}},
        {ReportEditKey::Enter, 1, 1, {S::SaveAndStop}},
        {ReportEditKey::Escape, 1, 1, {S::DiscardAndStop}},
        {ReportEditKey::Up, 1, 1, {S::SaveAndMove, 0, 1}},
        {ReportEditKey::Up, 0, 1, {S::PassThrough}},
        {ReportEditKey::Down, 1, 0, {S::SaveAndMove, 2, 0}},
        {ReportEditKey::Down, 2, 0, {S::PassThrough}},
        {ReportEditKey::Other, 1, 0, {S::PassThrough}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DecideReportEditKey(c.key, c.row, c.column, 3, 2), c.expected) << static_cast<int>(c.key) << " at " << c.row;
}

// A combined mask matches only when the row has each named bit: selected without focus fails
// selected|focused, while a plain row matches not-selected|not-checked and kReportAnyRow.
TEST(ReportRowState, MasksMatchEveryBitTheyName) {
    const int selectedFocused = ReportRowStateBits(true, true);
    const int plain = ReportRowStateBits(false, false);
    EXPECT_TRUE(ReportRowMatches(plain, kReportAnyRow));
    EXPECT_TRUE(ReportRowMatches(selectedFocused, kReportSelected | kReportFocused));
    EXPECT_FALSE(ReportRowMatches(ReportRowStateBits(true, false), kReportSelected | kReportFocused));
    EXPECT_TRUE(ReportRowMatches(plain, kReportNotSelected | kReportNotChecked));
    EXPECT_FALSE(ReportRowMatches(selectedFocused, kReportChecked));
}

}  // namespace

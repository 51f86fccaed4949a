#pragma once
// How a report list orders its rows when a column header is clicked. A cell
// is read, in this order of preference, as a hexadecimal number, as a decimal
// number (a single trailing '%' allowed), as a date and time in the user's
// locale, or as text; two cells compare by the first reading that fits both.
// Rows whose text in the sorted column equals the separator text split the
// list into groups, each sorted on its own while the separators stay put.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The order of day, month and year in a date written with numbers only, as
// the user's locale writes it.
enum class DateOrder { MonthDayYear, DayMonthYear, YearMonthDay };

// The first of 'd', 'M' and 'y' in a locale's short date pattern decides;
// month first when the pattern says nothing.
DateOrder DateOrderFromPattern(const std::string& pattern);

// Whole text as an unsigned 32-bit number in base 16 (leading blanks, an
// optional sign and an optional 0x prefix allowed); values beyond 32 bits
// read as 0xFFFFFFFF and a minus sign negates modulo 2^32.
std::optional<uint32_t> ParseReportHex(const std::string& text);
// Whole text as a decimal number, or the text before a single trailing '%'.
std::optional<double> ParseReportNumber(const std::string& text);
// A date, a time, or both: numeric dates with '/', '-' or '.' in the locale's
// order (the year may be missing or two-digit), English month names, and
// times h:mm[:ss] with an optional AM/PM. The result orders chronologically
// (days since 1 January 1970, local time, with the time as a fraction).
// thisYear stands in for a missing year.
std::optional<double> ParseReportDate(const std::string& text, DateOrder order, int thisYear);

struct ReportCompareOptions {
    DateOrder dateOrder = DateOrder::MonthDayYear;
    int thisYear = 2000;
};

// -1, 0 or 1 for ascending order. Texts are UTF-8.
int CompareReportTexts(const std::string& a, const std::string& b, const ReportCompareOptions& options);

// The new order of the rows: result[position] is the index of the row that
// goes there. columnTexts holds each row's text in the sorted column. Rows
// equal to *separator (case-sensitive) keep their positions. The sort is not
// stable: rows that compare equal may change places.
std::vector<int> ReportSortOrder(const std::vector<std::string>& columnTexts, const std::optional<std::string>& separator,
                                 bool ascending, const ReportCompareOptions& options);

// Row states of a report list as bit sets, and whether a row's state holds
// every bit of a mask. kReportAnyRow, used alone, matches every row.
enum ReportRowState : int {
    kReportAnyRow = 1,
    kReportSelected = 2,
    kReportNotSelected = 4,
    kReportChecked = 8,
    kReportNotChecked = 16,
    kReportFocused = 32,
    kReportNotFocused = 64,
};
int ReportRowStateBits(bool selected, bool focused);
bool ReportRowMatches(int stateBits, int mask);

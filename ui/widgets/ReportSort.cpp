/*
 * Compares and orders report cell texts for sorting. Each text is parsed once into up to three
 * readings: a 32-bit hex value, a decimal number (optionally ending in '%'), and a date-time given
 * as days since 1970-01-01 with the time as a fraction. Numbers are read in the C locale. Two
 * cells compare by the first reading both have, hex before number before date, and otherwise by
 * byte-wise text. ReportSortOrder sorts index lists with a bounded quicksort between separator
 * rows. The state-bit helpers give the row masks of CReportCtrl their meaning.
 */
#include "ui/widgets/ReportSort.h"

#include <cstdlib>
#include <locale.h>
#include <utility>

namespace {

// ASCII-only character tests, independent of the current locale, unlike the <cctype> functions.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Numbers are read the same way whatever locale the program runs in.
locale_t CLocale() {
    // The C locale is made once, on first use, and kept for the rest of the program.
    static locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so the leap day falls at the end of the year. era is a
    // 400-year cycle of 146097 days. For example, 2000-03-01 gives era 5, yoe 0, doy 0, and then 5
    // * 146097 - 719468 = 11017.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

int DaysInMonth(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Gregorian leap rule: 1900 has 28 February days and 2000 has 29.
    if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) return 29;
    return days[month - 1];
}

// A word of three or more letters matches the month whose name it begins, so "mar", "marc" and
// "march" all give 3. Shorter words and non-matches give 0.
int MonthFromName(const std::string& word) {
    static const char* names[] = {"january", "february", "march",     "april",   "may",      "june",
                                  "july",    "august",   "september", "october", "november", "december"};
    if (word.size() < 3) return 0;
    for (int i = 0; i < 12; ++i) {
        const std::string name = names[i];
        if (word.size() <= name.size() && name.compare(0, word.size(), word) == 0) return i + 1;
    }
    if (word == "sept") return 9;
    return 0;
}

// Number keeps the value of its first nine digits and the count of all its digits, so FullYear can
// tell "05" from "2005".
struct Token {
    enum Kind { Number, Word, Separator } kind = Number;
    long value = 0;   // Number
    int digits = 0;   // Number
    std::string text; // Word (lower case)
    char separator = 0;
};

// Splits text into digit runs, letter runs and the separators ':', '/', '-', '.' and ',', skipping
// blanks. Any other character, or a digit run longer than 4, means the text is not a date. For
// example, "12 Mar 2024, 10:30" gives 12, mar, 2024, ',', 10, ':', 30.
bool Tokenize(const std::string& text, std::vector<Token>& tokens) {
    for (size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (IsBlank(c)) {
            ++i;
        } else if (IsDigit(c)) {
            Token token;
            token.kind = Token::Number;
            while (i < text.size() && IsDigit(text[i])) {
                if (token.digits < 9) token.value = token.value * 10 + (text[i] - '0');
                ++token.digits;
                ++i;
            }
            if (token.digits > 4) return false;
            tokens.push_back(token);
        } else if (IsAlpha(c)) {
            Token token;
            token.kind = Token::Word;
            while (i < text.size() && IsAlpha(text[i])) token.text += Lower(text[i++]);
            tokens.push_back(token);
        } else if (c == ':' || c == '/' || c == '-' || c == '.' || c == ',') {
            Token token;
            token.kind = Token::Separator;
            token.separator = c;
            tokens.push_back(token);
            ++i;
        } else {
            return false;
        }
    }
    return true;
}

bool IsSeparator(const std::vector<Token>& tokens, size_t i, char c) {
    return i < tokens.size() && tokens[i].kind == Token::Separator && tokens[i].separator == c;
}
bool IsNumber(const std::vector<Token>& tokens, size_t i) { return i < tokens.size() && tokens[i].kind == Token::Number; }

// Takes h:mm[:ss] [am|pm] out of the tokens; false when a time is there but
// does not read as one.
bool TakeTime(std::vector<Token>& tokens, bool& found, int& seconds) {
    found = false;
    for (size_t i = 0; i + 2 < tokens.size(); ++i) {
        if (!(IsNumber(tokens, i) && IsSeparator(tokens, i + 1, ':') && IsNumber(tokens, i + 2))) continue;
        size_t end = i + 3;
        long h = tokens[i].value, m = tokens[i + 2].value, s = 0;
        if (IsSeparator(tokens, end, ':')) {
            // A second ':' with no number after it, as in "10:30:", means the text is not a date.
            if (!IsNumber(tokens, end + 1)) return false;
            s = tokens[end + 1].value;
            end += 2;
        }
        if (end < tokens.size() && tokens[end].kind == Token::Word &&
            (tokens[end].text == "am" || tokens[end].text == "pm" || tokens[end].text == "a" || tokens[end].text == "p")) {
            if (h < 1 || h > 12) return false;
            const bool pm = tokens[end].text[0] == 'p';
            h = h % 12 + (pm ? 12 : 0);
            ++end;
        }
        if (h > 23 || m > 59 || s > 59) return false;
        seconds = static_cast<int>(h * 3600 + m * 60 + s);
        found = true;
        tokens.erase(tokens.begin() + static_cast<std::ptrdiff_t>(i), tokens.begin() + static_cast<std::ptrdiff_t>(end));
        // A second time in the same text is not a date.
        for (size_t k = 0; k < tokens.size(); ++k)
            if (IsSeparator(tokens, k, ':')) return false;
        return true;
    }
    // With no time found, any ':' means the time is malformed. For example, "10:" fails here.
    for (const Token& token : tokens)
        if (token.kind == Token::Separator && token.separator == ':') return false;
    return true;
}

// Years of one or two digits below 30 go to the 2000s and the rest to the 1900s: "29" gives 2029
// and "30" gives 1930. Three or more digits stand as written.
int FullYear(const Token& token) {
    if (token.digits <= 2) return token.value < 30 ? 2000 + static_cast<int>(token.value) : 1900 + static_cast<int>(token.value);
    return static_cast<int>(token.value);
}

// Allows at most one month name and one kind of date separator; commas are free. With a month
// name, a lone number is the day, or the year when it has 3+ digits or exceeds 31 ("Mar 2024" is
// 2024-03-01). Without one, three numbers follow the locale order unless the first has 3+ digits,
// and two numbers give month and day in thisYear. For example, "03/04/2024" is 4 March for
// MonthDayYear and 3 April for DayMonthYear.
bool ReadDate(const std::vector<Token>& tokens, DateOrder order, int thisYear, int64_t& days) {
    std::vector<Token> numbers;
    int month = 0;
    size_t monthPosition = 0;  // numbers seen before the month name
    char dateSeparator = 0;
    for (const Token& token : tokens) {
        if (token.kind == Token::Number) {
            numbers.push_back(token);
        } else if (token.kind == Token::Word) {
            const int named = MonthFromName(token.text);
            if (!named || month) return false;
            month = named;
            monthPosition = numbers.size();
        } else if (token.separator != ',') {
            // One kind of separator between the numbers of a date.
            if (dateSeparator && dateSeparator != token.separator) return false;
            dateSeparator = token.separator;
        }
    }
    int year = thisYear, day = 0;
    if (month) {
        if (numbers.empty() || numbers.size() > 2) return false;
        if (numbers.size() == 1) {
            if (numbers[0].digits >= 3 || numbers[0].value > 31) {
                year = FullYear(numbers[0]);
                day = 1;
            } else {
                day = static_cast<int>(numbers[0].value);
            }
        } else if (numbers[0].digits >= 3 && monthPosition <= 1) {
            year = FullYear(numbers[0]);
            day = static_cast<int>(numbers[1].value);
        } else {
            day = static_cast<int>(numbers[0].value);
            year = FullYear(numbers[1]);
        }
    } else if (numbers.size() == 3) {
        if (numbers[0].digits >= 3 || order == DateOrder::YearMonthDay) {
            year = FullYear(numbers[0]);
            month = static_cast<int>(numbers[1].value);
            day = static_cast<int>(numbers[2].value);
        } else {
            const bool monthFirst = order == DateOrder::MonthDayYear;
            month = static_cast<int>(numbers[monthFirst ? 0 : 1].value);
            day = static_cast<int>(numbers[monthFirst ? 1 : 0].value);
            year = FullYear(numbers[2]);
        }
    } else if (numbers.size() == 2) {
        const bool dayFirst = order == DateOrder::DayMonthYear;
        month = static_cast<int>(numbers[dayFirst ? 1 : 0].value);
        day = static_cast<int>(numbers[dayFirst ? 0 : 1].value);
    } else {
        return false;
    }
    // A three-digit year below 100, such as "099", is refused. "Feb 30" fails the day check that
    // follows.
    if (month < 1 || month > 12 || year < 100 || year > 9999) return false;
    if (day < 1 || day > DaysInMonth(year, month)) return false;
    days = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    return true;
}

// One cell read every way at once, so a sort parses each text only once.
struct ParsedCell {
    // Points into the caller's vector, so a cell stays valid only while those texts live.
    const std::string* text;
    std::optional<uint32_t> hex;
    std::optional<double> number;
    std::optional<double> date;
};

ParsedCell Parse(const std::string& text, const ReportCompareOptions& options) {
    ParsedCell cell{&text, std::nullopt, std::nullopt, std::nullopt};
    // An empty text gets no reading and compares only as text, so it comes before every other
    // text.
    if (text.empty()) return cell;
    cell.hex = ParseReportHex(text);
    cell.number = ParseReportNumber(text);
    cell.date = ParseReportDate(text, options.dateOrder, options.thisYear);
    return cell;
}

template <typename T>
int Order(T a, T b) {
    return a < b ? -1 : b < a ? 1 : 0;
}

// Hex wins when both cells read as hex. Plain integers such as "9" and "10" therefore compare as
// 0x9 and 0x10, which gives the same order as decimal. "1.5" is not hex, so it falls to the number
// reading. Cells of different kinds compare as text.
int Compare(const ParsedCell& a, const ParsedCell& b) {
    if (a.hex && b.hex) return Order(*a.hex, *b.hex);
    if (a.number && b.number) return Order(*a.number, *b.number);
    if (a.date && b.date) return Order(*a.date, *b.date);
    const int c = a.text->compare(*b.text);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// Quicksort of index lists: middle element as pivot, Hoare partition. The
// comparison need not be transitive (texts that read as numbers, dates and
// words mix), so every scan is bounded and every round must shrink the range.
template <typename Less>
void QuickSort(std::vector<int>& items, int lo, int hi, const Less& compare) {
    while (lo < hi) {
        const int pivot = items[static_cast<size_t>(lo + (hi - lo) / 2)];
        int i = lo, j = hi;
        while (i <= j) {
            while (i <= hi && compare(items[static_cast<size_t>(i)], pivot) < 0) ++i;
            while (j >= lo && compare(items[static_cast<size_t>(j)], pivot) > 0) --j;
            if (i <= j) {
                std::swap(items[static_cast<size_t>(i)], items[static_cast<size_t>(j)]);
                ++i;
                --j;
            }
        }
        // A round that leaves i at lo or j at hi would make no progress, so the range is left as
        // it is instead of looping.
        if (i <= lo || j >= hi) return;
        // The smaller part recursively, the larger in this loop: the stack
        // stays logarithmic whatever the data.
        if (j - lo < hi - i) {
            QuickSort(items, lo, j, compare);
            lo = i;
        } else {
            QuickSort(items, i, hi, compare);
            hi = j;
        }
    }
}

}  // namespace

// The first of 'd', 'M' and 'y' in the pattern decides: "dd.MM.yyyy" gives DayMonthYear, "M/d/yy"
// MonthDayYear and "yyyy-MM-dd" YearMonthDay. A pattern with none of them gives MonthDayYear.
DateOrder DateOrderFromPattern(const std::string& pattern) {
    for (char c : pattern) {
        if (c == 'd') return DateOrder::DayMonthYear;
        if (c == 'M') return DateOrder::MonthDayYear;
        if (c == 'y') return DateOrder::YearMonthDay;
    }
    return DateOrder::MonthDayYear;
}

// Reads optional blanks, a sign and a "0x" prefix, then hex digits to the end of the text;
// anything else fails, trailing blanks included. Words made only of the letters a to f, such as
// "cafe", also read as hex. Values above 32 bits clamp to 0xFFFFFFFF, ignoring the sign; otherwise
// a '-' wraps, so "-1" gives 0xFFFFFFFF.
std::optional<uint32_t> ParseReportHex(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && IsBlank(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // The prefix is skipped only when a hex digit follows it. "0x" alone reads '0' and then fails
    // at 'x'.
    if (i + 2 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') && HexDigit(text[i + 2]) >= 0)
        i += 2;
    if (i >= text.size()) return std::nullopt;
    uint64_t value = 0;
    bool overflow = false;
    for (; i < text.size(); ++i) {
        const int digit = HexDigit(text[i]);
        if (digit < 0) return std::nullopt;
        value = value * 16 + static_cast<uint64_t>(digit);
        if (value > 0xFFFFFFFFull) {
            overflow = true;
            value = 0xFFFFFFFFull;
        }
    }
    if (overflow) return 0xFFFFFFFFu;
    const uint32_t result = static_cast<uint32_t>(value);
    return negative ? static_cast<uint32_t>(0u - result) : result;
}

// strtod_l in the C locale makes '.' the decimal point everywhere. The whole text, or all of it
// but a final '%', must be consumed: "12.5%" gives 12.5 while "12.5 %" fails.
std::optional<double> ParseReportNumber(const std::string& text) {
    if (text.empty()) return std::nullopt;
    const char* start = text.c_str();
    char* end = nullptr;
    const double value = strtod_l(start, &end, CLocale());
    if (end == start) return std::nullopt;
    const size_t used = static_cast<size_t>(end - start);
    if (used == text.size()) return value;
    if (used + 1 == text.size() && text[used] == '%') return value;
    return std::nullopt;
}

// The result is days since 1970-01-01 plus the time as a fraction of a day. For example,
// "1970-01-02 12:00" gives 1 + 43200 / 86400 = 1.5.
std::optional<double> ParseReportDate(const std::string& text, DateOrder order, int thisYear) {
    std::vector<Token> tokens;
    if (!Tokenize(text, tokens) || tokens.empty()) return std::nullopt;
    bool hasTime = false;
    int seconds = 0;
    if (!TakeTime(tokens, hasTime, seconds)) return std::nullopt;
    int64_t days = 0;
    if (tokens.empty()) {
        if (!hasTime) return std::nullopt;
        // A time alone is a time on the zero day of the platform's dates.
        days = DaysFromCivil(1899, 12, 30);
    } else if (!ReadDate(tokens, order, thisYear, days)) {
        return std::nullopt;
    }
    return static_cast<double>(days) + seconds / 86400.0;
}

int CompareReportTexts(const std::string& a, const std::string& b, const ReportCompareOptions& options) {
    return Compare(Parse(a, options), Parse(b, options));
}

// Every text is parsed once up front. Descending order negates the comparison. Rows whose text
// equals the separator are boundaries that keep their positions, and each run before, between and
// after them is sorted alone. For example, the texts b, a, --, d, c with separator "--" give the
// order 1, 0, 2, 4, 3.
std::vector<int> ReportSortOrder(const std::vector<std::string>& columnTexts, const std::optional<std::string>& separator,
                                 bool ascending, const ReportCompareOptions& options) {
    const int count = static_cast<int>(columnTexts.size());
    std::vector<int> order(columnTexts.size());
    for (int i = 0; i < count; ++i) order[static_cast<size_t>(i)] = i;

    std::vector<ParsedCell> cells;
    cells.reserve(columnTexts.size());
    for (const std::string& text : columnTexts) cells.push_back(Parse(text, options));
    auto compare = [&](int x, int y) {
        const int c = Compare(cells[static_cast<size_t>(x)], cells[static_cast<size_t>(y)]);
        return ascending ? c : -c;
    };

    int groupStart = 0;
    for (int i = 0; i <= count; ++i) {
        const bool boundary = i == count || (separator && columnTexts[static_cast<size_t>(i)] == *separator);
        if (!boundary) continue;
        // A group of one row, or of none, needs no sort.
        if (i - groupStart >= 2) QuickSort(order, groupStart, i - 1, compare);
        groupStart = i + 1;
    }
    return order;
}

// The "not" bits are set explicitly alongside the positive ones, so a mask can ask for unselected
// or unfocused rows. kReportNotChecked is set on every row.
int ReportRowStateBits(bool selected, bool focused) {
    return (selected ? kReportSelected : kReportNotSelected) | kReportNotChecked |
           (focused ? kReportFocused : kReportNotFocused);
}

// A row matches when its state holds every bit of the mask. For example, kReportSelected |
// kReportFocused matches only a row that is both selected and current.
bool ReportRowMatches(int stateBits, int mask) {
    if (mask == kReportAnyRow) return true;
    return (stateBits & mask) == mask;
}

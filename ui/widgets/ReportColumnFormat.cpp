#include "ui/widgets/ReportColumnFormat.h"

#include <climits>
#include <cstdlib>

namespace {

std::vector<std::string> SplitDroppingEmpty(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(separator, start);
        if (end == std::string::npos) end = text.size();
        if (end > start) parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// A decimal number after optional leading blanks, as the C library reads it;
// text without digits reads as 0 and out-of-range values are clamped.
long LeadingInteger(const std::string& text) {
    long value = std::strtol(text.c_str(), nullptr, 10);
    if (value > INT_MAX) value = INT_MAX;
    if (value < INT_MIN) value = INT_MIN;
    return value;
}

}  // namespace

std::vector<ReportColumn> ParseReportColumns(const std::string& format) {
    std::vector<ReportColumn> columns;
    for (const std::string& description : SplitDroppingEmpty(format, ';')) {
        std::vector<std::string> fields = SplitDroppingEmpty(description, ',');
        if (fields.empty()) continue;
        ReportColumn column;
        column.title = fields[0];
        if (fields.size() > 1) column.width = static_cast<int>(LeadingInteger(fields[1]));
        if (fields.size() > 2) {
            const long align = LeadingInteger(fields[2]);
            column.align = align == 1 ? ReportAlign::Center : align == 2 ? ReportAlign::Right : ReportAlign::Left;
        }
        columns.push_back(std::move(column));
    }
    return columns;
}

#pragma once
// The column list of a report list, written as one text: column descriptions
// separated by ';', each "title, width, alignment" separated by ','. A width
// that is absent reads as 100 pixels; alignment 1 is centred, 2 right, any
// other value (or none) left. Empty descriptions and empty fields are dropped
// before the fields are counted, so a field after an empty one moves up.
#include <string>
#include <vector>

enum class ReportAlign { Left = 0, Center = 1, Right = 2 };

struct ReportColumn {
    std::string title;
    int width = 100;
    ReportAlign align = ReportAlign::Left;
    bool operator==(const ReportColumn&) const = default;
};

std::vector<ReportColumn> ParseReportColumns(const std::string& format);

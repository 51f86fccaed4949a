/*
 * Turns a report's column format text into ReportColumn entries, one per ';' description, each
 * split again on ',' into title, width and alignment. Fields that are left out keep the struct
 * defaults.
 */
#include "ui/widgets/ReportColumnFormat.h"

#include "app/ConnectionProfile.h"
#include "app/core/AppHelpers.h"

std::vector<ReportColumn> ParseReportColumns(const std::string& format) {
    std::vector<ReportColumn> columns;
    std::vector<std::string> descriptions;
    SplitString(format, descriptions, ";");
    for (const std::string& description : descriptions) {
        std::vector<std::string> fields;
        SplitString(description, fields, ",");
        if (fields.empty()) continue;
        ReportColumn column;
        column.title = fields[0];
        if (fields.size() > 1) column.width = ReadDecimal(fields[1]);
        if (fields.size() > 2) {
            const int32_t align = ReadDecimal(fields[2]);
            // Code 1 is centred and 2 is right; every other value, 0 included, falls back to left.
            column.align = align == 1 ? ReportAlign::Center : align == 2 ? ReportAlign::Right : ReportAlign::Left;
        }
        columns.push_back(std::move(column));
    }
    return columns;
}

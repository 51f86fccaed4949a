#pragma once
// The call history file "history.txt" in the user's data folder: one call a
// line, fields separated by one tab: from, to, duration, date, flag. A flag
// other than 0 marks a call that was never connected. The program only reads
// the file; the calls of a run stay in memory.
#include <optional>
#include <string>
#include <vector>

#include "ui/model/HistoryEntry.h"

inline constexpr const char* kHistoryFileName = "history.txt";

std::string HistoryFilePath(const std::string& dataFolder);

// A line with fewer than four fields gives nothing. The fifth field is read
// from its leading digits (none: 0); fields after it are ignored.
std::optional<HistoryEntry> ParseHistoryLine(const std::string& line);

// The file's calls, newest (the last line) first. A missing file is created
// empty; one that cannot be read gives no calls. Malformed lines are skipped
// with a log line.
std::vector<HistoryEntry> LoadHistoryFile(const std::string& path);

#pragma once
// The call history file "history.txt" in the user's data folder: one call a
// line, fields separated by one tab: from, to, duration, date, flag. A flag
// other than 0 marks a call that was never connected. Each call of a run is
// appended to it as it ends, so an exit or a crash keeps it; the file is held
// to a bounded number of calls, the oldest going first.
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
// with a log line. Temporary files that a rewrite cut off by a kill left
// beside it are removed (it is read at start): only names of the rewrite's
// own temporary form, so a user's own files beside it stay, whatever their
// names.
std::vector<HistoryEntry> LoadHistoryFile(const std::string& path);

// The calls the file keeps; past it, the oldest are dropped down to
// kHistoryKeptRows in one rewrite, so not every later call rewrites it.
inline constexpr size_t kHistoryMaxRows = 1000;
inline constexpr size_t kHistoryKeptRows = 800;

// The call as one line of the file, with its newline. Tabs, line breaks and
// other control characters inside a field (a caller's name comes from the
// network) become blanks, so a field can never start another field or line.
std::string FormatHistoryLine(const HistoryEntry& entry);

// Adds the call at the end of the file (created 0600 when missing) with one
// write, so a crash can cut at most this line. A file in another text form
// than UTF-8 keeps its form, or (Windows-1252, which cannot hold every
// character) is rewritten as UTF-8 first. A file with more than maxRows calls
// is cut to the newest keptRows by writing a new file beside it and renaming
// it over the old one; the new file has no name until it is whole, so a kill
// leaves no temporary file (but for the instant between naming and renaming,
// whose leftover the next rewrite or start removes). Other instances writing the same file take turns
// (an advisory lock). false when the file could not be written; logged.
bool AppendHistoryFile(const std::string& path, const HistoryEntry& entry, size_t maxRows = kHistoryMaxRows,
                       size_t keptRows = kHistoryKeptRows);

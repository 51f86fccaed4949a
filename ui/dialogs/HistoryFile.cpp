#include "ui/dialogs/HistoryFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "platform/Log.h"
#include "platform/TextEncoding.h"

namespace {

std::vector<std::string> SplitTabs(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) return fields;
        start = tab + 1;
    }
}

long LeadingInteger(const std::string& text) {
    return std::strtol(text.c_str(), nullptr, 10);
}

// Opens for reading, creating the file empty when it is absent; never
// truncates one that exists.
int OpenOrCreate(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0 || errno != ENOENT) return fd;
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    return fd;
}

}  // namespace

std::string HistoryFilePath(const std::string& dataFolder) { return dataFolder + "/" + kHistoryFileName; }

std::optional<HistoryEntry> ParseHistoryLine(const std::string& line) {
    const std::vector<std::string> fields = SplitTabs(line);
    if (fields.size() < 4) return std::nullopt;
    const bool missed = fields.size() > 4 && LeadingInteger(fields[4]) != 0;
    HistoryEntry entry(fields[0], fields[1], 0, 0, missed);
    entry.duration = fields[2];
    entry.date = fields[3];
    return entry;
}

std::vector<HistoryEntry> LoadHistoryFile(const std::string& path) {
    std::vector<HistoryEntry> history;
    const int fd = OpenOrCreate(path);
    if (fd < 0) return history;
    std::string bytes;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        bytes.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);

    const std::string text = platform::DecodeTextFile(bytes);
    size_t start = 0, lineNumber = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        std::optional<HistoryEntry> entry = ParseHistoryLine(line);
        if (!entry) {
            platform::Log(1, "LoadHistory(%s) - line %zu has fewer than four fields; skipped\n", path.c_str(), lineNumber);
            continue;
        }
        history.push_back(std::move(*entry));
    }
    // The file is oldest first; the list is newest first.
    std::reverse(history.begin(), history.end());
    return history;
}

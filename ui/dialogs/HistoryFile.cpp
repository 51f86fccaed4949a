#include "ui/dialogs/HistoryFile.h"

#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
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

std::string ReadWhole(int fd) {
    std::string bytes;
    char buffer[8192];
    off_t at = 0;
    for (;;) {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return bytes;
        bytes.append(buffer, static_cast<size_t>(n));
        at += n;
    }
}

bool WriteWhole(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

std::vector<std::string> NonEmptyLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back(std::move(line));
    }
    return lines;
}

// A field as the file keeps it: valid UTF-8 (bytes that are not, which a peer
// may send, would make the reader take the whole file for another code page
// and garble every call in it), without control characters.
std::string Field(const std::string& text) {
    std::string out = platform::IsValidUtf8(text) ? text : platform::DecodeTextFile(text);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    return out;
}

// Temporary files of a rewrite are named "<file>.tmp.XXXXXX"; builds before
// used "<file>.XXXXXX" (mkostemp's six letters and digits).
constexpr const char* kTempInfix = ".tmp.";

bool IsTempName(const std::string& name, const std::string& base) {
    if (name.compare(0, base.size(), base) != 0) return false;
    std::string rest = name.substr(base.size());
    const bool ours = rest.compare(0, 5, kTempInfix) == 0;
    rest = ours ? rest.substr(5) : rest.substr(std::min<size_t>(1, rest.size()));
    if (rest.size() != 6 || (!ours && name[base.size()] != '.')) return false;
    // An old-style name could be a user's own copy ("history.txt.backup"):
    // it is taken only with a capital or a digit, as six random characters
    // almost always have.
    bool capitalOrDigit = ours;
    for (const char c : rest) {
        const auto u = static_cast<unsigned char>(c);
        if (!std::isalnum(u)) return false;
        capitalOrDigit = capitalOrDigit || std::isupper(u) || std::isdigit(u);
    }
    return capitalOrDigit;
}

// Removes what a rewrite killed half-way left beside the file. Called with the
// file's lock held: a rewrite in progress holds it too, so every temporary
// file found is a dead one's.
void RemoveStaleTemps(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    while (dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (!IsTempName(name, base)) continue;
        struct stat info {};
        const std::string file = folder + "/" + name;
        if (::lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) continue;
        if (::unlink(file.c_str()) == 0) platform::Log(2, "History - removed %s, left by a rewrite that was cut off\n", file.c_str());
    }
    ::closedir(dir);
}

// Takes the file's lock on the file the path names now (another instance's
// rewrite may replace it while we wait); the descriptor, or -1.
int OpenLocked(const std::string& path, int flags) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) return -1;
        while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
        }
        struct stat opened {}, named {};
        if (::fstat(fd, &opened) == 0 && ::stat(path.c_str(), &named) == 0 && named.st_ino == opened.st_ino &&
            named.st_dev == opened.st_dev)
            return fd;
        ::close(fd);
    }
    errno = EAGAIN;
    return -1;
}

// A new file in the folder with these bytes, not yet under any name
// (O_TMPFILE), so a kill meanwhile leaves nothing; it gets a temporary name
// only for the rename over the old file. Where the file system cannot make
// nameless files, it is written under its temporary name.
bool WriteBeside(const std::string& path, const std::string& bytes, std::string& temp) {
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
    temp = path + kTempInfix + "XXXXXX";
    int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    const bool nameless = fd >= 0;
    if (!nameless) fd = ::mkostemp(temp.data(), O_CLOEXEC);  // 0600
    if (fd < 0) return false;
    bool ok = WriteWhole(fd, bytes) && ::fsync(fd) == 0;
    if (ok && nameless) {
        // A free name of the temporary pattern, then the nameless file linked to it.
        const std::string procPath = "/proc/self/fd/" + std::to_string(fd);
        ok = false;
        for (int attempt = 0; attempt < 10 && !ok; ++attempt) {
            temp = path + kTempInfix + "XXXXXX";
            const int probe = ::mkostemp(temp.data(), O_CLOEXEC);
            if (probe < 0) break;
            ::close(probe);
            ::unlink(temp.c_str());
            ok = ::linkat(AT_FDCWD, procPath.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) == 0;
        }
    }
    ok = ::close(fd) == 0 && ok;
    if (!ok && !nameless) ::unlink(temp.c_str());
    return ok;
}

// The file's calls cut to the newest ones and written beside it, then renamed
// over it: a crash meanwhile leaves the old file whole.
bool RewriteHistory(const std::string& path, std::vector<std::string> lines, size_t maxRows, size_t keptRows,
                    platform::TextFileEncoding encoding) {
    if (lines.size() > maxRows) lines.erase(lines.begin(), lines.end() - static_cast<long>(std::min(keptRows, maxRows)));
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    if (encoding == platform::TextFileEncoding::Windows1252) encoding = platform::TextFileEncoding::Utf8;
    const std::string bytes = platform::EncodeTextFile(text, encoding);
    std::string temp;
    if (!WriteBeside(path, bytes, temp)) return false;
    if (::rename(temp.c_str(), path.c_str()) == 0) return true;
    ::unlink(temp.c_str());
    return false;
}

}  // namespace

std::string FormatHistoryLine(const HistoryEntry& entry) {
    return Field(entry.from) + "\t" + Field(entry.to) + "\t" + Field(entry.duration) + "\t" + Field(entry.date) +
           "\t" + (entry.missed ? "1" : "0") + "\n";
}

bool AppendHistoryFile(const std::string& path, const HistoryEntry& entry, size_t maxRows, size_t keptRows) {
    // Another instance may have replaced the file (its cut) while we waited
    // for the lock: the lock is then on a file nobody reads, so open again.
    const int fd = OpenLocked(path, O_RDWR | O_CREAT | O_APPEND);
    if (fd < 0) {
        if (errno == EAGAIN) platform::Log(1, "AppendHistory(%s) - the file keeps being replaced\n", path.c_str());
        else platform::Log(1, "AppendHistory(%s) - cannot open: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }  // also drops the lock
    } closer{fd};
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        platform::Log(1, "AppendHistory(%s) - not a file\n", path.c_str());
        return false;
    }
    // The calls are the user's own business.
    if ((opened.st_mode & 07777) != 0600) ::fchmod(fd, 0600);

    platform::TextFileEncoding encoding = platform::TextFileEncoding::Utf8;
    const std::string text = platform::DecodeTextFile(ReadWhole(fd), &encoding);
    std::vector<std::string> lines = NonEmptyLines(text);
    const std::string line = FormatHistoryLine(entry);
    if (lines.size() + 1 > maxRows || encoding == platform::TextFileEncoding::Windows1252) {
        lines.push_back(line.substr(0, line.size() - 1));
        RemoveStaleTemps(path);
        if (RewriteHistory(path, std::move(lines), maxRows, keptRows, encoding)) return true;
        platform::Log(1, "AppendHistory(%s) - cannot rewrite: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    // A line cut by a crash keeps to itself rather than swallowing this one.
    std::string out = (!text.empty() && text.back() != '\n') ? "\n" + line : line;
    if (encoding == platform::TextFileEncoding::Utf16Le)
        out = platform::EncodeTextFile(out, encoding).substr(2);  // no second byte-order mark
    if (WriteWhole(fd, out)) return true;
    platform::Log(1, "AppendHistory(%s) - cannot write: %s\n", path.c_str(), std::strerror(errno));
    return false;
}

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
    // What a rewrite cut off by a kill left beside the file goes at start,
    // under the lock every writer takes.
    if (const int locked = OpenLocked(path, O_RDONLY); locked >= 0) {
        RemoveStaleTemps(path);
        ::close(locked);
    }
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

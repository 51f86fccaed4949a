#include "ui/dialogs/HistoryFile.h"

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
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

// A rewrite's temporary file is "<file>.tevra-rewrite-<pid>-<16 hex digits>.tmp",
// made with O_EXCL (or linked, which never replaces a file either), and only
// a name of exactly that form is ever removed: people do not name their own
// copies so. Older builds named theirs "<file>.XXXXXX" and "<file>.tmp.XXXXXX"
// (six letters and digits), which "history.txt.copy01" or "history.txt.2024Q4"
// fit too; such files are left alone, as nothing tells them from a user's.
constexpr const char* kTempInfix = ".tevra-rewrite-";
constexpr const char* kTempSuffix = ".tmp";
constexpr size_t kTempRandomDigits = 16;

std::string TempName(const std::string& path) {
    uint64_t random = 0;
    if (::getrandom(&random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
        // No entropy yet (early boot): the process id and O_EXCL keep it unique.
        static std::atomic<uint64_t> counter{0};
        random = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                 (counter.fetch_add(1) << 48);
    }
    char hex[kTempRandomDigits + 1];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(random));
    return path + kTempInfix + std::to_string(::getpid()) + "-" + hex + kTempSuffix;
}

bool AllOf(const std::string& text, size_t from, size_t count, int (*is)(int)) {
    if (from + count > text.size()) return false;
    for (size_t i = from; i < from + count; ++i)
        if (!is(static_cast<unsigned char>(text[i]))) return false;
    return true;
}

int IsDecimal(int c) { return c >= '0' && c <= '9'; }
int IsLowerHex(int c) { return IsDecimal(c) || (c >= 'a' && c <= 'f'); }

bool IsTempName(const std::string& name, const std::string& base) {
    const std::string infix = kTempInfix, suffix = kTempSuffix;
    const std::string lead = base + infix;
    if (name.size() <= lead.size() + kTempRandomDigits + suffix.size() + 1 || name.compare(0, lead.size(), lead) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    // What is between: the process id, a dash and the random digits.
    const size_t pidStart = lead.size();
    const size_t randomStart = name.size() - suffix.size() - kTempRandomDigits;
    const size_t pidDigits = randomStart - 1 - pidStart;
    return pidDigits >= 1 && pidDigits <= 10 && AllOf(name, pidStart, pidDigits, IsDecimal) &&
           name[randomStart - 1] == '-' && AllOf(name, randomStart, kTempRandomDigits, IsLowerHex);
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
    constexpr int kNameAttempts = 10;
    int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    const bool nameless = fd >= 0;
    for (int attempt = 0; !nameless && fd < 0 && attempt < kNameAttempts; ++attempt) {
        temp = TempName(path);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return false;
    bool ok = WriteWhole(fd, bytes) && ::fsync(fd) == 0;
    if (ok && nameless) {
        // The nameless file linked to a free name of the temporary form (a
        // link never replaces a file that has the name).
        const std::string procPath = "/proc/self/fd/" + std::to_string(fd);
        ok = false;
        for (int attempt = 0; attempt < kNameAttempts && !ok; ++attempt) {
            temp = TempName(path);
            ok = ::linkat(AT_FDCWD, procPath.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) == 0;
            if (!ok && errno != EEXIST) break;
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

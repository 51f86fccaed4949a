/*
 * Reads and edits INI files by keeping each line's original text with its kind and trimmed name,
 * so lookups scan the lines and edits rewrite only the lines of keys being set. Readers load the
 * whole regular file, decode it to UTF-8, parse it and query the IniDocument. Writers validate
 * every change, take an flock on a sibling lock file, reload the current file with its encoding
 * and mode, apply all changes in one pass, and replace the file by writing, syncing and renaming a
 * temporary. Name matching folds only ASCII letters.
 */
#include "platform/IniFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "platform/Log.h"
#include "platform/TextEncoding.h"

namespace platform {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Only spaces and tabs count as blanks; Parse has already removed a trailing CR.
std::string Trim(const std::string& text) {
    size_t begin = 0, end = text.size();
    while (begin < end && IsBlank(text[begin])) ++begin;
    while (end > begin && IsBlank(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

bool IsQuote(char c) { return c == '"' || c == '\''; }

// Strips a pair only when both ends hold the same quote character: 'x' gives x, while a value
// opening with a double quote and closing with a single one is kept whole.
std::string Unquote(const std::string& value) {
    if (value.size() >= 2 && IsQuote(value.front()) && value.back() == value.front()) {
        return value.substr(1, value.size() - 2);
    }
    return value;
}

// A value that would change on the way back (outer blanks, outer quotes) is
// written inside one pair of quotes, which the reader strips again.
std::string QuoteForWrite(const std::string& value) {
    bool needs = !value.empty() && (IsBlank(value.front()) || IsBlank(value.back()));
    // A value already wrapped in matching quotes gets one more pair, so 'x' is written inside
    // double quotes and reading strips only that outer pair.
    needs = needs || (value.size() >= 2 && IsQuote(value.front()) && value.back() == value.front());
    return needs ? "\"" + value + "\"" : value;
}

// Equal length is required first; folding ASCII letters never changes length, so no folded copies
// are built.
bool SameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Names compare without regard to ASCII case; this is the form they are looked up by.
std::string FoldName(const std::string& name) {
    std::string folded = name;
    for (char& c : folded)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return folded;
}

// The explicit length 3 keeps the NUL in the set; a plain literal would end at it.
bool HasLineBreakOrNul(const std::string& text) { return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos; }

// Everything after the first '=' is the value, so "a = b=c" gives b=c; only Key lines, which
// always hold an '=', are passed here.
std::string ValueOf(const std::string& lineText) {
    size_t eq = lineText.find('=');
    return Unquote(Trim(lineText.substr(eq + 1)));
}

bool ReadWholeFile(const std::string& path, std::string& bytes) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info {};
    // A folder or device path reads as absent rather than as an empty document.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return false;
    }
    bytes.clear();
    char buffer[16384];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return true;
}

bool LoadDocument(const std::string& path, IniDocument& document, TextFileEncoding* encoding = nullptr) {
    std::string bytes;
    if (!ReadWholeFile(path, bytes)) return false;
    // encoding goes on to DecodeTextFile; IniWriteChanges later hands the same variable to
    // EncodeTextFile when writing back.
    document = IniDocument::Parse(DecodeTextFile(bytes, encoding));
    return true;
}

bool WriteAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A zero-byte write counts as failure so the loop cannot spin without progress.
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string FolderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    // "a/b" gives "a", "/b" gives "/", and "b" gives "."; the folder is opened later to sync the
    // rename.
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Holds an exclusive lock on "<path>.lock" for the life of the object.
class FileLock {
public:
    // A separate file is locked because the INI itself is replaced by rename, and a lock on the
    // old file would not cover the new one. This blocks until the lock is free; any error other
    // than EINTR leaves Held false.
    explicit FileLock(const std::string& path) {
        fd_ = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ < 0) return;
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) {
                ::close(fd_);
                fd_ = -1;
                return;
            }
        }
    }
    ~FileLock() {
        if (fd_ >= 0) ::close(fd_);  // closing releases the lock
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool Held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

}  // namespace

// The text is kept untrimmed so Serialize reproduces untouched lines exactly. Blank and ';' lines,
// and lines with no '=', stay Other. A header with no ']' takes the rest of the line as its name,
// and "[ Main ] ; x" is named Main.
IniDocument::Line IniDocument::ParseLine(const std::string& text) {
    Line line;
    line.text = text;
    std::string trimmed = Trim(text);
    if (trimmed.empty() || trimmed[0] == ';') return line;
    if (trimmed[0] == '[') {
        size_t close = trimmed.find(']');
        line.kind = Line::Section;
        line.name = Trim(trimmed.substr(1, close == std::string::npos ? std::string::npos : close - 1));
        return line;
    }
    size_t eq = trimmed.find('=');
    if (eq == std::string::npos) return line;
    line.kind = Line::Key;
    line.name = Trim(trimmed.substr(0, eq));
    return line;
}

// Splits on LF; "a\n" gives one line, not a trailing empty one, and Serialize puts the newline
// back. A last line without LF is kept too, and empty text gives no lines.
IniDocument IniDocument::Parse(const std::string& utf8Text) {
    IniDocument document;
    size_t start = 0;
    bool sawLineEnd = false;
    while (start < utf8Text.size()) {
        size_t end = utf8Text.find('\n', start);
        std::string text = utf8Text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // The line-ending style comes only from the first line that has an LF after it.
        if (end != std::string::npos && !sawLineEnd) {
            sawLineEnd = true;
            document.crlf_ = !text.empty() && text.back() == '\r';
        }
        if (!text.empty() && text.back() == '\r') text.pop_back();
        document.lines_.push_back(ParseLine(text));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return document;
}

std::string IniDocument::Serialize() const {
    std::string out;
    // Every line, the last included, ends in the style Parse detected, so a file that mixed
    // endings is written back uniform.
    const char* newline = crlf_ ? "\r\n" : "\n";
    for (const Line& line : lines_) {
        out += line.text;
        out += newline;
    }
    return out;
}

size_t IniDocument::FindSection(const std::string& section) const {
    // Stored names are trimmed, so the wanted name is trimmed too before comparing.
    std::string wanted = Trim(section);
    for (size_t i = 0; i < lines_.size(); ++i) {
        if (lines_[i].kind == Line::Section && SameName(lines_[i].name, wanted)) return i;
    }
    return std::string::npos;
}

std::optional<std::string> IniDocument::Get(const std::string& section, const std::string& key) const {
    size_t i = FindSection(section);
    if (i == std::string::npos) return std::nullopt;
    std::string wanted = Trim(key);
    // The scan stops at the next header, so a key under a later duplicate of the section is never
    // found.
    for (++i; i < lines_.size() && lines_[i].kind != Line::Section; ++i) {
        if (lines_[i].kind == Line::Key && SameName(lines_[i].name, wanted)) return ValueOf(lines_[i].text);
    }
    return std::nullopt;
}

std::vector<IniEntry> IniDocument::GetSection(const std::string& section) const {
    std::vector<IniEntry> entries;
    size_t i = FindSection(section);
    if (i == std::string::npos) return entries;
    std::unordered_set<std::string> seen;
    for (++i; i < lines_.size() && lines_[i].kind != Line::Section; ++i) {
        if (lines_[i].kind != Line::Key) continue;
        // The folded name keeps only the first of duplicate keys, while the entry carries the key
        // as spelled in the file.
        if (seen.insert(FoldName(lines_[i].name)).second) entries.push_back({lines_[i].name, ValueOf(lines_[i].text)});
    }
    return entries;
}

bool IniDocument::HasSection(const std::string& section) const { return FindSection(section) != std::string::npos; }

std::vector<std::string> IniDocument::SectionNames() const {
    std::vector<std::string> names;
    std::unordered_set<std::string> seen;
    for (const Line& line : lines_) {
        // Each section is listed once, spelled as at its first occurrence.
        if (line.kind == Line::Section && seen.insert(FoldName(line.name)).second) names.push_back(line.name);
    }
    return names;
}

void IniDocument::Set(const std::string& section, const std::string& key, const std::string& value) {
    Apply({{section, key, value}});
}

void IniDocument::Apply(const std::vector<IniChange>& changes) {
    // What the changes leave in one section: for each key its final line, in
    // the order the keys were first named (the order new ones are appended).
    struct SectionChanges {
        std::string name;  // as first named, for a section that must be created
        std::vector<std::string> order;
        std::unordered_map<std::string, std::string> text;  // folded key -> "key=value"
    };
    std::vector<SectionChanges> sections;
    std::unordered_map<std::string, size_t> sectionIndex;  // folded section name -> sections
    // Collects the changes first: a later change to the same key replaces the text but keeps its
    // first position, so a=1, b=2, a=3 gives order a, b with a=3.
    for (const IniChange& change : changes) {
        const std::string name = Trim(change.section);
        auto [at, added] = sectionIndex.emplace(FoldName(name), sections.size());
        if (added) sections.push_back({name, {}, {}});
        SectionChanges& target = sections[at->second];
        const std::string key = Trim(change.key);
        const std::string folded = FoldName(key);
        auto [line, fresh] = target.text.emplace(folded, std::string());
        if (fresh) target.order.push_back(folded);
        line->second = key + "=" + QuoteForWrite(change.value);
    }
    // Only an empty list of changes gets here.
    if (sections.empty()) return;

    std::vector<Line> out;
    out.reserve(lines_.size() + changes.size() + sections.size());
    // Marks sections found in the file; those left unmarked are appended at the end.
    std::vector<bool> placed(sections.size(), false);
    // The section whose lines are being copied, when it is one the changes
    // name and this is its first occurrence; keys it still has to take.
    SectionChanges* open = nullptr;
    std::unordered_set<std::string> replaced;
    size_t insertAt = 0;
    // Inserts the keys the open section did not already hold at insertAt, in first-named order,
    // then forgets that section.
    auto closeOpen = [&] {
        if (!open) return;
        std::vector<Line> added;
        for (const std::string& key : open->order)
            if (!replaced.count(key)) added.push_back(ParseLine(open->text[key]));
        out.insert(out.begin() + static_cast<std::ptrdiff_t>(insertAt), added.begin(), added.end());
        open = nullptr;
        replaced.clear();
    };
    for (Line& line : lines_) {
        if (line.kind == Line::Section) {
            // Runs before the header is pushed, so new keys land inside the section being left.
            closeOpen();
            out.push_back(std::move(line));
            auto found = sectionIndex.find(FoldName(out.back().name));
            // Only a section's first occurrence takes the changes, matching readers, which see
            // only that one.
            if (found != sectionIndex.end() && !placed[found->second]) {
                placed[found->second] = true;
                open = &sections[found->second];
                // An empty section gets its new keys right after its header.
                insertAt = out.size();
            }
            continue;
        }
        // Lines before the first header, or in sections no change names, are copied unchanged
        // because open is null there.
        if (open && line.kind == Line::Key) {
            const std::string folded = FoldName(line.name);
            auto text = open->text.find(folded);
            // Only the first of duplicate keys is the one that is read, so only it changes.
            if (text != open->text.end() && replaced.insert(folded).second) line = ParseLine(text->second);
        }
        out.push_back(std::move(line));
        // New keys go after the section's last non-blank line, before the
        // blank lines that separate it from the next section.
        if (open && !Trim(out.back().text).empty()) insertAt = out.size();
    }
    // The last section has no header after it to trigger closeOpen.
    closeOpen();
    for (size_t i = 0; i < sections.size(); ++i) {
        if (placed[i]) continue;
        // The header uses the section name as trimmed from the first change naming it, and no
        // blank line is put before it.
        out.push_back(ParseLine("[" + sections[i].name + "]"));
        for (const std::string& key : sections[i].order) out.push_back(ParseLine(sections[i].text[key]));
    }
    lines_ = std::move(out);
}

bool IsValidIniChange(const IniChange& change) {
    std::string section = Trim(change.section);
    std::string key = Trim(change.key);
    // A ']' would end the header early, and line breaks are checked on the untrimmed input.
    if (section.empty() || HasLineBreakOrNul(change.section) || section.find(']') != std::string::npos) return false;
    // The first '=' splits key from value, so a key holding one would read back shorter.
    if (key.empty() || HasLineBreakOrNul(change.key) || key.find('=') != std::string::npos) return false;
    // Such a key would parse back as a comment or a section header.
    if (key[0] == ';' || key[0] == '[') return false;
    return !HasLineBreakOrNul(change.value);
}

std::optional<std::string> IniReadValue(const std::string& path, const std::string& section, const std::string& key) {
    IniDocument document;
    // A missing file, an unreadable one and a non-regular path all give nullopt, as an absent key
    // does.
    if (!LoadDocument(path, document)) return std::nullopt;
    auto value = document.Get(section, key);
    if (value) *value = Utf8Prefix(*value, kIniMaxValueChars);
    return value;
}

std::string IniReadString(const std::string& path, const std::string& section, const std::string& key,
                          const std::string& defaultValue) {
    auto value = IniReadValue(path, section, key);
    // The default applies only to an absent key; a present empty value gives "".
    return value ? *value : defaultValue;
}

std::vector<IniEntry> IniReadSection(const std::string& path, const std::string& section, size_t maxValueChars) {
    IniDocument document;
    if (!LoadDocument(path, document)) return {};
    auto entries = document.GetSection(section);
    for (IniEntry& entry : entries) entry.value = Utf8Prefix(entry.value, maxValueChars);
    return entries;
}

std::vector<std::string> IniReadSectionNames(const std::string& path) {
    IniDocument document;
    if (!LoadDocument(path, document)) return {};
    return document.SectionNames();
}

bool IniFileExists(const std::string& path) {
    struct stat info {};
    // stat follows symbolic links, so a link to a regular file counts as existing.
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool IniWriteString(const std::string& path, const std::string& section, const std::string& key,
                    const std::string& value) {
    return IniWriteChanges(path, {{section, key, value}});
}

bool IniWriteChanges(const std::string& path, const std::vector<IniChange>& changes) {
    for (const IniChange& change : changes) {
        // Every change is checked before any file access, so one bad change leaves the file
        // untouched.
        if (!IsValidIniChange(change)) {
            Log(1, "IniWrite() - refused key '%s' in [%s] of %s\n", change.key.c_str(), change.section.c_str(), path.c_str());
            return false;
        }
    }
    if (path.empty()) return false;
    // The lock spans the read, the edit and the replace, so two writers never work from the same
    // old copy.
    FileLock lock(path);
    if (!lock.Held()) return false;

    IniDocument document;
    TextFileEncoding encoding = TextFileEncoding::Utf8;
    mode_t mode = 0600;
    struct stat info {};
    // An existing file keeps its permission bits and encoding; a missing one (ENOENT) starts empty
    // as UTF-8 with mode 0600, and any other stat error fails.
    if (::stat(path.c_str(), &info) == 0) {
        if (!S_ISREG(info.st_mode)) return false;
        if (!LoadDocument(path, document, &encoding)) return false;
        mode = info.st_mode & 07777;
    } else if (errno != ENOENT) {
        return false;
    }
    document.Apply(changes);

    std::string temp = path + ".XXXXXX";
    // The temporary sits in the same folder, so the rename stays within one file system and
    // replaces the file in one step.
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    // fsync before rename keeps the new name from pointing at unwritten data after a crash.
    bool ok = WriteAll(fd, EncodeTextFile(document.Serialize(), encoding)) && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
    // close runs even after an earlier failure, and its own failure counts.
    ok = (::close(fd) == 0) && ok;
    if (ok) ok = ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    // Syncing the folder makes the rename itself durable; a failure here is ignored because the
    // file is already replaced.
    int folder = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return true;
}

}  // namespace platform

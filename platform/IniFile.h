#pragma once
// INI files ("[section]" lines, "key=value" lines, ";" comments), read and
// written with the semantics both programs rely on:
// - an absent file, section or key gives the caller's default; a key present
//   with an empty value gives "";
// - section and key names match without regard to ASCII case; blanks around
//   names and values are trimmed and one pair of enclosing quotes is stripped;
//   the first of duplicate keys (and of duplicate sections) wins;
// - values read are cut to kIniMaxValueChars characters;
// - nothing is cached: every call reads the file again;
// - a write changes only its own keys and keeps every other line; it replaces
//   the file atomically under a lock file, so two processes never lose each
//   other's keys; new files are created 0600;
// - files may be UTF-8 (with or without a byte-order mark), UTF-16LE with a
//   mark, or Windows-1252; all text in and out of this API is UTF-8.
// Section names are taken literally, backslashes included.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace platform {

inline constexpr size_t kIniMaxValueChars = 1023;

struct IniEntry {
    std::string key;
    std::string value;
    bool operator==(const IniEntry&) const = default;
};

struct IniChange {
    std::string section;
    std::string key;
    std::string value;
};

// The parsed text of one file; keeps every line so that a rewrite changes
// nothing but the keys that were set.
class IniDocument {
public:
    static IniDocument Parse(const std::string& utf8Text);
    std::string Serialize() const;

    // Values here are trimmed and unquoted but not cut.
    std::optional<std::string> Get(const std::string& section, const std::string& key) const;
    std::vector<IniEntry> GetSection(const std::string& section) const;
    bool HasSection(const std::string& section) const;
    std::vector<std::string> SectionNames() const;

    // Replaces the first matching key in place, or appends it to its section
    // (creating the section at the end). The caller validates with IsValidIniChange.
    void Set(const std::string& section, const std::string& key, const std::string& value);
    // The same as Set for each change in order, in one pass over the lines,
    // so a file of many keys is written in time that grows with its size.
    void Apply(const std::vector<IniChange>& changes);

private:
    struct Line {
        std::string text;
        enum Kind { Other, Section, Key } kind = Other;
        std::string name;  // section name or key, trimmed
    };
    // Index of the first line of the first section with that name, or npos.
    size_t FindSection(const std::string& section) const;
    static Line ParseLine(const std::string& text);

    std::vector<Line> lines_;
    bool crlf_ = false;
};

// A value holding CR, LF or NUL could inject lines; names that would not read
// back as themselves are refused too.
bool IsValidIniChange(const IniChange& change);

// Reading. An unreadable file reads as absent.
std::optional<std::string> IniReadValue(const std::string& path, const std::string& section, const std::string& key);
std::string IniReadString(const std::string& path, const std::string& section, const std::string& key,
                          const std::string& defaultValue);
// Every key of the section in file order (first of duplicates), values cut;
// empty when the file or section is absent.
std::vector<IniEntry> IniReadSection(const std::string& path, const std::string& section,
                                     size_t maxValueChars = kIniMaxValueChars);
std::vector<std::string> IniReadSectionNames(const std::string& path);
bool IniFileExists(const std::string& path);

// Writing. False (and the file untouched) when any change is invalid, the
// folder is missing or not writable, or the file cannot be replaced.
bool IniWriteString(const std::string& path, const std::string& section, const std::string& key,
                    const std::string& value);
// All changes in one atomic replace of the file.
bool IniWriteChanges(const std::string& path, const std::vector<IniChange>& changes);

}  // namespace platform

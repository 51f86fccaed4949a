/*
 * Keeps the speed-dial entries in memory under one mutex and moves them to and from the INI
 * section. Load reads the whole section into a map keyed by lower-case key, then builds exactly
 * NumEntries entries from it. Save copies the list and writes NumEntries plus a name and a number
 * key for each entry in one batch. Both do their file work outside the lock and hold it only to
 * set the path and to copy or swap the vector.
 */
#include "app/core/SpeedDialList.h"

#include <cstdlib>
#include <map>

#include "platform/IniFile.h"
#include "platform/Log.h"

namespace {

std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Leading blanks, a sign and digits, as the C library reads a number; text
// without digits is 0 and values out of range are clamped.
long long LeadingInteger(const std::string& text) {
    // For example, " 12abc" gives 12, "-3" gives -3 (the load loop then makes no entries), and
    // "abc" gives 0.
    return std::strtoll(text.c_str(), nullptr, 10);
}

// Line breaks and NUL cannot be written into an INI value; the entry keeps
// the rest of its text instead of the whole file failing to save.
std::string Storable(const std::string& value) {
    std::string text = value;
    for (char& c : text)
        if (c == '\r' || c == '\n' || c == '\0') c = ' ';
    return text;
}

}  // namespace

SpeedDialList& SpeedDialList::inst() {
    // Built on the first call, and C++ makes that first construction happen once even when threads
    // race to it.
    static SpeedDialList list;
    return list;
}

SpeedDialList::SpeedDialList(std::string dataFolder) : dataFolder_(std::move(dataFolder)) {}

void SpeedDialList::SetDataFolder(const std::string& folder) {
    std::lock_guard guard(lock_);
    dataFolder_ = folder;
}

std::string SpeedDialList::GetDataFolder() const {
    std::lock_guard guard(lock_);
    return dataFolder_;
}

std::string SpeedDialList::GetPath() const {
    std::lock_guard guard(lock_);
    return path_;
}

// Callers hold lock_. The names are joined as given: folder "/data" gives "/data/speeddials.ini",
// and an empty folder gives "/speeddials.ini".
std::string SpeedDialList::PathOf(const std::string& fileName) const { return dataFolder_ + "/" + fileName; }

// %04i pads to at least four digits: 7 gives Name0007, and 12345 gives Name12345 unchanged.
std::string SpeedDialList::NameKey(int index) { return platform::Format("Name%04i", index); }
std::string SpeedDialList::NumberKey(int index) { return platform::Format("Number%04i", index); }

void SpeedDialList::Load(const std::string& fileName) {
    std::string path;
    {
        std::lock_guard guard(lock_);
        path = PathOf(fileName);
        // The path is recorded before the read, so GetPath shows it even when the file turns out
        // to be missing.
        path_ = path;
    }
    // The file is read outside the lock; the list is replaced in one step.
    std::vector<Entry> loaded;
    std::map<std::string, std::string> values;  // lower-case key -> value
    for (platform::IniEntry& entry : platform::IniReadSection(path, kSection, kMaxValueChars))
        values.emplace(Lower(entry.key), std::move(entry.value));
    auto count = values.find("numentries");
    // Without a NumEntries key the list loads empty, even if Name and Number keys are present.
    if (count != values.end()) {
        long long n = LeadingInteger(count->second);
        if (n > kMaxEntries) {
            platform::Log(1, "SpeedDialList::Load(%s) - NumEntries %lld is more than %d; reading %d\n",
                          path.c_str(), n, kMaxEntries, kMaxEntries);
            n = kMaxEntries;
        }
        // A count of 0 or less makes no entries. A count of 3 makes three entries, with indexes 0,
        // 1 and 2.
        for (int i = 0; i < n; ++i) {
            Entry entry;
            auto name = values.find(Lower(NameKey(i)));
            if (name != values.end()) entry.name = name->second;
            auto number = values.find(Lower(NumberKey(i)));
            if (number != values.end()) entry.number = number->second;
            loaded.push_back(std::move(entry));
        }
    }
    std::lock_guard guard(lock_);
    // One assignment, so a reader on another thread sees either the old list or the new one, never
    // a partial list.
    entries_ = std::move(loaded);
}

bool SpeedDialList::Save(const std::string& fileName) {
    std::string path;
    std::vector<Entry> entries;
    {
        std::lock_guard guard(lock_);
        path = PathOf(fileName);
        path_ = path;
        // Copied so the write runs without the lock; entries edited during the write are not in
        // this save.
        entries = entries_;
    }
    std::vector<platform::IniChange> changes;
    changes.reserve(entries.size() * 2 + 1);
    // Keys above the new count are not removed. Shrinking a list from 5 to 3 entries leaves
    // Name0003 and Name0004 in the file, and Load then ignores them.
    changes.push_back({kSection, "NumEntries", std::to_string(entries.size())});
    for (size_t i = 0; i < entries.size(); ++i) {
        changes.push_back({kSection, NameKey(static_cast<int>(i)), Storable(entries[i].name)});
        changes.push_back({kSection, NumberKey(static_cast<int>(i)), Storable(entries[i].number)});
    }
    if (platform::IniWriteChanges(path, changes)) return true;
    platform::Log(1, "SpeedDialList::Save(%s) - the file could not be written\n", path.c_str());
    return false;
}

bool SpeedDialList::GetEntry(int index, std::string& name, std::string& number) const {
    std::lock_guard guard(lock_);
    // The cast after the negative check lets one comparison reject indexes at or beyond the size.
    // The out-parameters are left unchanged on false.
    if (index < 0 || static_cast<size_t>(index) >= entries_.size()) return false;
    name = entries_[static_cast<size_t>(index)].name;
    number = entries_[static_cast<size_t>(index)].number;
    return true;
}

int SpeedDialList::GetCount() const {
    std::lock_guard guard(lock_);
    return static_cast<int>(entries_.size());
}

void SpeedDialList::Add(const std::string& name, const std::string& number) {
    std::lock_guard guard(lock_);
    entries_.push_back({name, number});
}

void SpeedDialList::Clear() {
    std::lock_guard guard(lock_);
    entries_.clear();
}

std::vector<SpeedDialList::Entry> SpeedDialList::GetEntries() const {
    std::lock_guard guard(lock_);
    return entries_;
}

void SpeedDialList::SetEntries(std::vector<Entry> entries) {
    std::lock_guard guard(lock_);
    entries_ = std::move(entries);
}

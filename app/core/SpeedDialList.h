#pragma once
// The user's speed dials: named numbers the main window lists for one-click
// dialling, kept in "speeddials.ini" in the user's data folder:
//
//   [SpeedDials]
//   NumEntries=2
//   Name0000=Reception
//   Number0000=200
//   Name0001=...
//
// The index in the key has at least four digits (Name0010, Name10000).
// NumEntries decides how many entries there are: an entry whose keys are
// missing loads empty, and keys beyond NumEntries (left from a longer list)
// are ignored and kept in the file. Names and numbers are not validated.
//
// The presence refresh reloads and reads the list on its own thread while the
// window reads and edits it, so every operation takes the list's lock; a load
// replaces the whole list at once.
#include <mutex>
#include <string>
#include <vector>

#include "app/core/ISpeedDialList.h"

class SpeedDialList final : public ISpeedDialList {
public:
    static constexpr const char* kSection = "SpeedDials";
    static constexpr const char* kFileName = "speeddials.ini";
    // A file may name any count; each counted entry is made even when its
    // keys are absent, so the count read is bounded.
    static constexpr int kMaxEntries = 20000;
    // Longer names and numbers are cut to this many characters.
    static constexpr size_t kMaxValueChars = 1999;

    struct Entry {
        std::string name;
        std::string number;
        bool operator==(const Entry&) const = default;
    };

    // The process's list; its data folder is set once the settings are loaded.
    static SpeedDialList& inst();

    SpeedDialList() = default;
    explicit SpeedDialList(std::string dataFolder);

    void SetDataFolder(const std::string& folder);
    std::string GetDataFolder() const;
    // The file last loaded or saved; empty before either.
    std::string GetPath() const;

    // ISpeedDialList. An unreadable or missing file gives an empty list.
    void Load(const std::string& fileName) override;
    bool GetEntry(int index, std::string& name, std::string& number) const override;
    int GetCount() const override;

    // Writes NumEntries and every entry's keys; false (logged) when the file
    // could not be written.
    bool Save(const std::string& fileName);
    void Add(const std::string& name, const std::string& number);
    void Clear();
    std::vector<Entry> GetEntries() const;
    void SetEntries(std::vector<Entry> entries);

    static std::string NameKey(int index);
    static std::string NumberKey(int index);

private:
    std::string PathOf(const std::string& fileName) const;

    mutable std::mutex lock_;
    std::string dataFolder_;
    std::string path_;
    std::vector<Entry> entries_;
};

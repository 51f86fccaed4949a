#pragma once
// The window's process-wide speed-dial list, as the presence refresh reads it.
#include <string>

class ISpeedDialList {
public:
    virtual ~ISpeedDialList() = default;
    // Replaces the list with the "SpeedDials" section of fileName in the
    // user's data folder.
    virtual void Load(const std::string& fileName) = 0;
    // False, with name and number untouched, for an index outside the list.
    virtual bool GetEntry(int index, std::string& name, std::string& number) const = 0;
    virtual int GetCount() const = 0;
};

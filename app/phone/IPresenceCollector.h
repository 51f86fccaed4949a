#pragma once
// Where the phone engine hands the presence tuples the phone system publishes.
#include <string>

struct PresenceInfo;

class IPresenceCollector {
public:
    // Files one tuple.
    virtual void OnPresence(const PresenceInfo& info) = 0;
    // The tuples of one NOTIFY are complete.
    virtual void Refresh() = 0;
    // Forgets every record.
    virtual void Clear() = 0;
    // True when the extension with this number is away.
    virtual bool GetEntryFlag(std::string number) = 0;
    // The records changed as a whole (end of a batch, a registration).
    virtual void Notify() = 0;

protected:
    ~IPresenceCollector() = default;
};

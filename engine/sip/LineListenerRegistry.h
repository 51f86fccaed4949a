#pragma once
// Line listeners by line user, for out-of-dialog NOTIFYs addressed to a user.
// Matching is exact and case-sensitive.
#include <map>
#include <string>

#include "engine/mtobjects/CriticalSection.h"
#include "engine/mtobjects/ILineListener.h"
#include "engine/mtobjects/THolder.h"

class LineListenerRegistry {
public:
    void Add(const std::string& user, MTObjects::THolder<ILineListener> listener);
    void Remove(const std::string& user);
    // Removes the entry of user only while it still holds listener.
    void Remove(const std::string& user, const MTObjects::THolder<ILineListener>& listener);
    MTObjects::THolder<ILineListener> Find(const std::string& user) const;

    // The two process-wide registries that registration fills.
    static LineListenerRegistry& MessageWaiting();
    static LineListenerRegistry& MakeCall();

private:
    MTObjects::CriticalSection section_;
    std::map<std::string, MTObjects::THolder<ILineListener>> entries_;
};

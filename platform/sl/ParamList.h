#pragma once
// Parameter lists of the signal/slot library: named 32-bit integer and text
// values. They carry codec formats between the program and codec plug-ins and,
// later, the parameters of inter-process signals.
//
// A list lives in the library's handle table. SL::ParamListHolder owns a list
// of its own: building one from a handle or from another holder copies the
// values, so a holder stays usable after the handle it came from is closed and
// changing a copy never changes the original. One list is used by one thread
// at a time; the handle table itself may be used from any thread.
#include <cstdint>
#include <memory>

#include "platform/sl/SLHandle.h"

extern "C" {
// A new empty list, or INVALID_SL_HANDLE when it cannot be made.
SL_EXPORT HSLPARAMLIST SLCreateParamList();
// Set a value, replacing any value of that name (of either type). Names and
// texts are NUL-terminated; a null name or text is refused (SL_INVALID_ARGUMENT).
SL_EXPORT int32_t SLSetInt32Value(HSLPARAMLIST list, const char* name, int32_t value);
SL_EXPORT int32_t SLSetStringValue(HSLPARAMLIST list, const char* name, const char* value);
}

namespace SL {

struct ParamListData;

class SL_EXPORT ParamListHolder {
public:
    // An invalid list: operator! is true and every setter refuses.
    ParamListHolder();
    // A copy of the list behind the handle; invalid when the handle names no list.
    explicit ParamListHolder(HSLPARAMLIST handle);
    ParamListHolder(const ParamListHolder& other);
    ParamListHolder(ParamListHolder&& other) noexcept;
    ParamListHolder& operator=(const ParamListHolder& other);
    ParamListHolder& operator=(ParamListHolder&& other) noexcept;
    ~ParamListHolder();

    // A new, valid, empty list.
    static ParamListHolder NewList();

    bool SetString(const char* name, const char* value);
    bool SetInt32(const char* name, int32_t value);

    // The text value, or null when the name is absent or holds an integer. The
    // pointer stays valid until this list changes or goes.
    const char* GetString(const char* name) const;
    // The integer value, or 0 when the name is absent or holds a text.
    int32_t GetInt32(const char* name) const;
    bool Exists(const char* name) const;
    int Count() const;

    bool IsValid() const { return handle_ != INVALID_SL_HANDLE; }
    bool operator!() const { return !IsValid(); }
    // The list's own handle, valid as long as this holder and its list are.
    operator HSLPARAMLIST() const { return handle_; }

private:
    void Adopt(std::shared_ptr<ParamListData> data);
    void Close();

    HSLPARAMLIST handle_ = INVALID_SL_HANDLE;
    std::shared_ptr<ParamListData> data_;
};

}  // namespace SL

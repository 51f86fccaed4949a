#pragma once
// The one table behind every handle of the signal/slot library. Handles are
// numbers that are never reused, so a stale or forged handle finds nothing
// instead of someone else's object.
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace SL {

enum class HandleKind : uint8_t {
    ParamList,
};

class HandleTable {
public:
    static HandleTable& Instance();

    // Files the object and returns its new handle value (never 0).
    uintptr_t Add(HandleKind kind, std::shared_ptr<void> object);
    // The object behind a handle of that kind, or null.
    std::shared_ptr<void> Find(uintptr_t handle, HandleKind kind) const;
    // Drops the table's reference; false when the handle is unknown.
    bool Close(uintptr_t handle);
    size_t Count() const;

private:
    struct Entry {
        HandleKind kind;
        std::shared_ptr<void> object;
    };
    mutable std::mutex lock_;
    std::unordered_map<uintptr_t, Entry> entries_;
    uintptr_t next_ = 1;
};

}  // namespace SL

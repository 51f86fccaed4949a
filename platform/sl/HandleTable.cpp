#include "platform/sl/HandleTable.h"

#include "platform/sl/SLHandle.h"

namespace SL {

HandleTable& HandleTable::Instance() {
    // Never destroyed: handles may be closed from static destructors of the
    // program or of a plug-in being unloaded at exit.
    static HandleTable* table = new HandleTable;
    return *table;
}

uintptr_t HandleTable::Add(HandleKind kind, std::shared_ptr<void> object) {
    std::lock_guard guard(lock_);
    uintptr_t handle = next_++;
    entries_.emplace(handle, Entry{kind, std::move(object)});
    return handle;
}

std::shared_ptr<void> HandleTable::Find(uintptr_t handle, HandleKind kind) const {
    std::lock_guard guard(lock_);
    auto it = entries_.find(handle);
    if (it == entries_.end() || it->second.kind != kind) return nullptr;
    return it->second.object;
}

bool HandleTable::Close(uintptr_t handle) {
    std::shared_ptr<void> gone;  // released after the lock
    std::lock_guard guard(lock_);
    auto it = entries_.find(handle);
    if (it == entries_.end()) return false;
    gone = std::move(it->second.object);
    entries_.erase(it);
    return true;
}

size_t HandleTable::Count() const {
    std::lock_guard guard(lock_);
    return entries_.size();
}

}  // namespace SL

extern "C" int32_t SLCloseHandle(const void* handle) {
    if (handle == nullptr) return SL_INVALID_HANDLE;
    return SL::HandleTable::Instance().Close(reinterpret_cast<uintptr_t>(handle)) ? SL_OK : SL_INVALID_HANDLE;
}

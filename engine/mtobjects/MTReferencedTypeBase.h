#pragma once
// Intrusive reference counting shared by every engine object and by codec
// plug-ins. A new object has count 0; the first THolder that takes it adds the
// first reference and the last one to let go deletes it.
#include <atomic>
#include <cstdint>

#include "engine/mtobjects/PluginAbi.h"

namespace MTObjects {

template <class T>
class THolder;

// The virtual operations are declared in their slot order (PluginAbi.h):
// plug-ins built elsewhere call them by slot.
class TEVRA_EXPORT MTReferencedTypeBase {
protected:
    MTReferencedTypeBase();
    virtual ~MTReferencedTypeBase();

public:
    virtual bool IsValidImpl() const = 0;

    // A copy is a new object: it starts unreferenced, whatever its source's count.
    MTReferencedTypeBase(const MTReferencedTypeBase&);
    // Assignment copies an object's value, never its owners: the count stays.
    MTReferencedTypeBase& operator=(const MTReferencedTypeBase&);

    // The current count; for diagnostics and tests only.
    int32_t RefCount() const { return count_.load(std::memory_order_relaxed); }

protected:
    void AddRef() const;
    // Deletes the object through its virtual destructor when the count reaches zero.
    void Release() const;
    bool IsValid();
    bool IsValid() const;

private:
    mutable std::atomic<int32_t> count_;

    template <class T>
    friend class THolder;
    friend struct AbiLayoutCheck;
};

// The count word must be a plain 32-bit integer right after the vtable pointer.
struct AbiLayoutCheck {
    static_assert(sizeof(std::atomic<int32_t>) == sizeof(int32_t));
    static_assert(std::atomic<int32_t>::is_always_lock_free);
};

}  // namespace MTObjects

namespace mto {

// A second base with the same counting, whose counting operations are virtual.
// Nothing in the program derives from it; it is exported for plug-ins. Its
// slots, in declaration order: destructor, AddRef, Release, IsValid, IsValidImpl.
class TEVRA_EXPORT MTReferencedTypeBase {
protected:
    MTReferencedTypeBase();
    virtual ~MTReferencedTypeBase();
    virtual void AddRef() const;
    virtual void Release() const;

public:
    virtual bool IsValid() const;

protected:
    virtual bool IsValidImpl() const = 0;

public:
    MTReferencedTypeBase(const MTReferencedTypeBase&);
    MTReferencedTypeBase& operator=(const MTReferencedTypeBase&);
    int32_t RefCount() const { return count_.load(std::memory_order_relaxed); }

private:
    mutable std::atomic<int32_t> count_;

    template <class T>
    friend class MTObjects::THolder;
};

}  // namespace mto

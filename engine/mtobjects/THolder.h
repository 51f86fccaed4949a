#pragma once
// Smart pointer owning one reference to a reference-counted object. Works with
// interfaces that derive from the base virtually (several interfaces of one
// object share one count) and with those that derive from it directly.
#include <cstddef>
#include <type_traits>
#include <utility>

#include "engine/mtobjects/MTReferencedTypeBase.h"

namespace MTObjects {

template <class T>
class THolder {
public:
    THolder() = default;
    THolder(std::nullptr_t) {}
    THolder(T* object) : object_(object) { AddRefOf(object_); }
    THolder(const THolder& other) : object_(other.object_) { AddRefOf(object_); }
    THolder(THolder&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    // A holder of a derived face converts to a holder of a base face.
    template <class U>
    THolder(const THolder<U>& other) : object_(other.Get()) { AddRefOf(object_); }

    ~THolder() { ReleaseOf(object_); }

    // The new object gains its reference before the old one loses its own, so
    // assigning a holder of the same object never deletes it.
    THolder& operator=(const THolder& other) {
        T* old = object_;
        AddRefOf(other.object_);
        object_ = other.object_;
        ReleaseOf(old);
        return *this;
    }
    THolder& operator=(THolder&& other) noexcept {
        if (this != &other) {
            T* old = object_;
            object_ = std::exchange(other.object_, nullptr);
            ReleaseOf(old);
        }
        return *this;
    }
    THolder& operator=(T* object) { return *this = THolder(object); }

    void Reset() { ReleaseOf(std::exchange(object_, nullptr)); }

    // True when empty or when the object says it is not usable.
    bool IsEmpty() const { return !object_ || !object_->IsValidImpl(); }
    bool IsNull() const { return object_ == nullptr; }
    explicit operator bool() const { return object_ != nullptr; }

    T* Get() const { return object_; }
    T* operator->() const { return object_; }
    T& operator*() const { return *object_; }

    bool operator==(const THolder& other) const { return object_ == other.object_; }
    bool operator==(const T* other) const { return object_ == other; }

private:
    template <class U>
    static void AddRefOf(U* object) {
        if (object) Base(object)->AddRef();
    }
    template <class U>
    static void ReleaseOf(U* object) {
        if (object) Base(object)->Release();
    }
    template <class U>
    static auto Base(U* object) {
        if constexpr (std::is_base_of_v<MTReferencedTypeBase, U>)
            return static_cast<const MTReferencedTypeBase*>(object);
        else
            return static_cast<const mto::MTReferencedTypeBase*>(object);
    }

    T* object_ = nullptr;
};

}  // namespace MTObjects

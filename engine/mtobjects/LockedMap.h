#pragma once
// An ordered map from a key to a holder, with its own lock held for each
// operation. Holders leave the map under the lock but are released after it,
// so an object's destructor may use the map again without surprises.
#include <map>
#include <utility>

#include "engine/mtobjects/CriticalSection.h"
#include "engine/mtobjects/THolder.h"

namespace MTObjects {

template <class Key, class Object>
class LockedMap {
public:
    using Holder = THolder<Object>;

    LockedMap() = default;
    LockedMap(const LockedMap&) = delete;
    LockedMap& operator=(const LockedMap&) = delete;
    // The entries go before the lock (members are destroyed in reverse order).
    ~LockedMap() { Clear(); }

    Holder Find(const Key& key) const {
        CriticalSectionLock guard(section_);
        auto it = entries_.find(key);
        return it == entries_.end() ? Holder() : it->second;
    }

    void Set(const Key& key, Holder object) {
        Holder previous;
        {
            CriticalSectionLock guard(section_);
            Holder& slot = entries_[key];
            previous = slot;
            slot = object;
        }
    }

    void Erase(const Key& key) {
        Holder previous;
        {
            CriticalSectionLock guard(section_);
            auto it = entries_.find(key);
            if (it == entries_.end()) return;
            previous = std::move(it->second);
            entries_.erase(it);
        }
    }

    int Count() const {
        CriticalSectionLock guard(section_);
        return static_cast<int>(entries_.size());
    }

    // The entry at a position in key order, or an empty holder.
    Holder At(int index) const {
        CriticalSectionLock guard(section_);
        if (index < 0 || index >= static_cast<int>(entries_.size())) return Holder();
        auto it = entries_.begin();
        std::advance(it, index);
        return it->second;
    }

    // Calls fn(key, holder) for every entry under the lock; for instances that
    // need a search by something other than the key.
    template <class Fn>
    void ForEach(Fn&& fn) const {
        CriticalSectionLock guard(section_);
        for (const auto& [key, holder] : entries_) fn(key, holder);
    }

    void Clear() {
        std::map<Key, Holder> gone;
        {
            CriticalSectionLock guard(section_);
            gone.swap(entries_);
        }
    }

    const CriticalSection& Section() const { return section_; }

private:
    CriticalSection section_;
    std::map<Key, Holder> entries_;
};

}  // namespace MTObjects

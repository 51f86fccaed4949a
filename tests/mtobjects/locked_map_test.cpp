/*
 * Tests LockedMap, a keyed map of reference-counted objects held through THolder: lookup, access
 * by index in key order, erasing, replacing, and the moment entries are released. Item counts its
 * destructions through a shared atomic, so each test sees exactly when the map lets go of an
 * object. Reentrant reads the map's Count from inside its destructor, which shows that entries are
 * released while the map can still be called.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "engine/mtobjects/LockedMap.h"

using MTObjects::LockedMap;
using MTObjects::MTReferencedTypeBase;
using MTObjects::THolder;

namespace {
struct Item : MTReferencedTypeBase {
    Item(int v, std::atomic<int>* d) : value(v), deaths(d) {}
    bool IsValidImpl() const override { return true; }
    ~Item() override { ++*deaths; }
    int value;
    std::atomic<int>* deaths;
};

// An object whose destructor uses the map it lived in, as a call leaving the
// call map may look up its neighbours.
struct Reentrant : MTReferencedTypeBase {
    explicit Reentrant(LockedMap<int, Reentrant>* m) : map(m) {}
    bool IsValidImpl() const override { return true; }
    ~Reentrant() override { seen = map->Count(); }
    LockedMap<int, Reentrant>* map;
    // Written by the destructor; -1 means no Reentrant has died since the test last reset it.
    static inline int seen = -1;
};
}  // namespace

TEST(LockedMap, FindSetEraseCountAndAtInKeyOrder) {
    std::atomic<int> deaths{0};
    LockedMap<int, Item> map;
    EXPECT_TRUE(map.Find(7).IsNull());
    map.Set(30, THolder<Item>(new Item(3, &deaths)));
    map.Set(10, THolder<Item>(new Item(1, &deaths)));
    map.Set(20, THolder<Item>(new Item(2, &deaths)));
    EXPECT_EQ(map.Count(), 3);
    // At goes by ascending key, not by insertion order. Keys 30, 10 and 20 were set, so index 0 is
    // key 10 (value 1) and index 2 is key 30 (value 3).
    EXPECT_EQ(map.At(0)->value, 1);
    EXPECT_EQ(map.At(2)->value, 3);
    EXPECT_TRUE(map.At(3).IsNull());
    EXPECT_TRUE(map.At(-1).IsNull());
    map.Erase(20);
    // Erasing a key that is absent changes nothing, so the count stays 2 and only the item under
    // key 20 has died.
    map.Erase(99);
    EXPECT_EQ(map.Count(), 2);
    EXPECT_EQ(deaths, 1);
    map.Set(10, THolder<Item>(new Item(4, &deaths)));
    EXPECT_EQ(deaths, 2) << "replacing an entry releases the old object";
    EXPECT_EQ(map.Find(10)->value, 4);
}

TEST(LockedMap, SettingTheStoredObjectAgainKeepsItAlive) {
    std::atomic<int> deaths{0};
    LockedMap<int, Item> map;
    Item* raw = new Item(1, &deaths);
    map.Set(1, THolder<Item>(raw));
    // Find returns a holder of the very object already stored, so Set must not free the old entry
    // before it takes the new one; a count of exactly 1 afterwards shows no reference leaked
    // either.
    map.Set(1, map.Find(1));
    EXPECT_EQ(deaths, 0);
    EXPECT_EQ(raw->RefCount(), 1);
}

TEST(LockedMap, EntriesGoBeforeTheLockAndMayUseTheMap) {
    Reentrant::seen = -1;
    {
        LockedMap<int, Reentrant> map;
        map.Set(1, THolder<Reentrant>(new Reentrant(&map)));
        map.Erase(1);
        // The destructor ran during Erase and could call Count, which already saw no entries.
        EXPECT_EQ(Reentrant::seen, 0);
        Reentrant::seen = -1;
        map.Set(2, THolder<Reentrant>(new Reentrant(&map)));
    }
    EXPECT_EQ(Reentrant::seen, 0) << "destroying the map released its entries while it was still usable";
}

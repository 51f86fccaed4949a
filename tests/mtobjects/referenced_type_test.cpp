/*
 * Tests the reference counting behind THolder and MTReferencedTypeBase: the count starts at 0, a
 * holder that takes a new object makes it 1, and the last holder to go deletes the object once,
 * also when threads race to release it. An object reached through two interfaces keeps one count
 * through a virtual base. The tests also check that IsEmpty treats an invalid object as empty
 * without freeing it, that copying an object never copies its count, that the mto base behaves
 * like the main one, and that CriticalSection is recursive for its holder but keeps other threads
 * out.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "engine/mtobjects/CriticalSection.h"
#include "engine/mtobjects/THolder.h"

using MTObjects::MTReferencedTypeBase;
using MTObjects::THolder;

namespace {

// Counts destructions so a test sees exactly-once deletion.
struct Tracked : MTReferencedTypeBase {
    explicit Tracked(std::atomic<int>* deaths, bool valid = true) : deaths_(deaths), valid_(valid) {}
    bool IsValidImpl() const override { return valid_; }
    ~Tracked() override { ++*deaths_; }
    std::atomic<int>* deaths_;
    bool valid_;
};

// Two interfaces of one object share one count through a virtual base.
struct IFaceA : virtual MTReferencedTypeBase {
    virtual int A() = 0;
};
struct IFaceB : virtual MTReferencedTypeBase {
    virtual int B() = 0;
};
struct TwoFaces : IFaceA, IFaceB {
    explicit TwoFaces(std::atomic<int>* deaths) : deaths_(deaths) {}
    bool IsValidImpl() const override { return true; }
    int A() override { return 1; }
    int B() override { return 2; }
    ~TwoFaces() override { ++*deaths_; }
    std::atomic<int>* deaths_;
};

struct MtoTracked : mto::MTReferencedTypeBase {
    explicit MtoTracked(std::atomic<int>* deaths) : deaths_(deaths) {}
    bool IsValidImpl() const override { return true; }
    ~MtoTracked() override { ++*deaths_; }
    std::atomic<int>* deaths_;
};

}  // namespace

TEST(THolder, OnlyHolderGoingDeletesANewObjectAtOnce) {
    std::atomic<int> deaths{0};
    auto* raw = new Tracked(&deaths);
    // A newly built object has no owners; the holder's constructor adds the first reference.
    EXPECT_EQ(raw->RefCount(), 0);
    { THolder<Tracked> h(raw); EXPECT_EQ(raw->RefCount(), 1); }
    EXPECT_EQ(deaths, 1);
}

TEST(THolder, SelfAndSameObjectAssignmentKeepTheObject) {
    std::atomic<int> deaths{0};
    THolder<Tracked> a(new Tracked(&deaths));
    THolder<Tracked> b = a;
    auto& alias = a;
    // Assigning a holder to itself, or to a holder of the same object, must not let the count
    // reach zero in between, or the object would be deleted under both holders.
    a = alias;
    a = b;
    EXPECT_EQ(deaths, 0);
    EXPECT_EQ(a->RefCount(), 2);
    b.Reset();
    // Assigning an empty holder drops the last reference, just as Reset does.
    a = THolder<Tracked>();
    EXPECT_EQ(deaths, 1);
}

TEST(THolder, IsEmptyForNullAndForAnInvalidObjectWhichStaysAlive) {
    std::atomic<int> deaths{0};
    THolder<Tracked> empty;
    EXPECT_TRUE(empty.IsEmpty());
    {
        THolder<Tracked> invalid(new Tracked(&deaths, false));
        // IsEmpty is true because IsValidImpl returns false, while IsNull is false because the
        // pointer is set; the holder still owns the object and frees it at scope end.
        EXPECT_TRUE(invalid.IsEmpty());
        EXPECT_FALSE(invalid.IsNull());
        EXPECT_EQ(deaths, 0);
    }
    EXPECT_EQ(deaths, 1);
}

TEST(THolder, TwoInterfacesOfOneObjectShareOneCount) {
    std::atomic<int> deaths{0};
    auto* object = new TwoFaces(&deaths);
    // Both holders convert from the same TwoFaces pointer. The virtual base gives both a single
    // count, so it reads 2 through either interface.
    THolder<IFaceA> a(object);
    {
        THolder<IFaceB> b(object);
        EXPECT_EQ(a->RefCount(), 2);
        EXPECT_EQ(b->RefCount(), 2);
        a.Reset();
        EXPECT_EQ(deaths, 0) << "the B holder still keeps the whole object";
        EXPECT_EQ(b->B(), 2);
    }
    EXPECT_EQ(deaths, 1);
}

TEST(THolder, ConcurrentReleaseDeletesExactlyOnce) {
    // 200 rounds give the race between the threads' releases many chances to produce a double
    // delete or a missed one.
    for (int round = 0; round < 200; ++round) {
        std::atomic<int> deaths{0};
        constexpr int kThreads = 8;
        std::vector<THolder<Tracked>> holders;
        {
            THolder<Tracked> origin(new Tracked(&deaths));
            for (int i = 0; i < kThreads; ++i) holders.push_back(origin);
        }
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&, i] {
                // Spin until released so that all eight threads copy and release at about the same
                // moment.
                while (!go) {}
                for (int k = 0; k < 100; ++k) { THolder<Tracked> extra = holders[i]; }
                holders[i].Reset();
            });
        }
        go = true;
        for (auto& t : threads) t.join();
        ASSERT_EQ(deaths, 1) << "round " << round;
    }
}

TEST(MTReferencedTypeBase, ACopyIsANewUnownedObject) {
    std::atomic<int> deaths{0};
    THolder<Tracked> original(new Tracked(&deaths));
    THolder<Tracked> second = original;
    // A copy must not inherit the source's owners: that count would never reach zero.
    THolder<Tracked> copy(new Tracked(*original));
    EXPECT_EQ(copy->RefCount(), 1);
    *copy = *original;  // assignment copies the value, never the count
    EXPECT_EQ(copy->RefCount(), 1);
    EXPECT_EQ(original->RefCount(), 2);
    copy.Reset();
    EXPECT_EQ(deaths, 1);
}

TEST(MtoReferencedTypeBase, CountsAndDeletesLikeTheMainBase) {
    std::atomic<int> deaths{0};
    {
        THolder<MtoTracked> a(new MtoTracked(&deaths));
        THolder<MtoTracked> b = a;
        EXPECT_EQ(a->RefCount(), 2);
        EXPECT_TRUE(a->IsValid());
    }
    EXPECT_EQ(deaths, 1);
}

TEST(CriticalSection, IsRecursive) {
    MTObjects::CriticalSection section;
    MTObjects::CriticalSectionLock outer(section);
    // The same thread enters a second time without blocking, while TryEnter from another thread
    // must fail as long as the section is held.
    MTObjects::CriticalSectionLock inner(section);
    bool entered = false;
    std::thread other([&] { entered = section.TryEnter(); if (entered) section.Leave(); });
    other.join();
    EXPECT_FALSE(entered) << "another thread is kept out while held";
}

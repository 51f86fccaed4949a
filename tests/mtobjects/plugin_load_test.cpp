/*
 * Checks that MTReferencedTypeBase objects work across a shared-object boundary: an object built
 * by a dynamically loaded library is counted and destroyed through the base the program sees. It
 * also pins the base's layout as a vtable pointer followed by the count word.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>

#include "engine/mtobjects/THolder.h"

TEST(PluginAbi, ObjectFromASharedObjectIsReleasedThroughTheExportedBase) {
    // SAMPLE_PLUGIN_PATH comes from the build. RTLD_LOCAL keeps the library's symbols out of the
    // global scope, so only the two looked up below are reached.
    void* library = dlopen(SAMPLE_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto version = reinterpret_cast<uint32_t (*)()>(dlsym(library, "SamplePluginAbiVersion"));
    auto create = reinterpret_cast<MTObjects::MTReferencedTypeBase* (*)(int*)>(dlsym(library, "CreateSampleObject"));
    ASSERT_NE(version, nullptr);
    ASSERT_NE(create, nullptr);
    EXPECT_EQ(version(), MTObjects::kPluginAbiVersion);

    int destroyed = 0;
    {
        MTObjects::THolder<MTObjects::MTReferencedTypeBase> first(create(&destroyed));
        ASSERT_FALSE(first.IsEmpty());
        MTObjects::THolder<MTObjects::MTReferencedTypeBase> second = first;
        EXPECT_EQ(first->RefCount(), 2);
    }
    EXPECT_EQ(destroyed, 1);
    dlclose(library);
}

TEST(PluginAbi, CountWordSitsRightAfterTheVtablePointer) {
    struct Probe : MTObjects::MTReferencedTypeBase {
        bool IsValidImpl() const override { return true; }
    };
    MTObjects::THolder<Probe> probe(new Probe);
    int32_t word;
    // Copies the bytes right after the vtable pointer; with one holder alive they must read 1.
    std::memcpy(&word, reinterpret_cast<const char*>(probe.Get()) + sizeof(void*), sizeof word);
    EXPECT_EQ(word, 1);
    EXPECT_EQ(sizeof(MTObjects::MTReferencedTypeBase), 2 * sizeof(void*));
}

/*
 * Checks how the codec factory scans a folder for plug-in shared objects. SetUp fills a temporary
 * folder with one working plug-in, several that must be refused, a plain file and a folder, and
 * then builds the factory on it. The tests read the formats, the logged refusals and codecs made
 * from plug-in formats. They also count live plug-in codec objects through the module the factory
 * loaded. A last test redirects the program data folder and has eight threads race for the shared
 * instance.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/codecs/IMSRTPCodecFactoryImpl.h"
#include "engine/mtobjects/IBizCallFactory.h"
#include "platform/Log.h"
#include "platform/ProgramPaths.h"
#include "tests/support/LogCapture.h"
#include "tests/ini/TempDir.h"

namespace fs = std::filesystem;

namespace {

// Copies a built plug-in into place, overwriting any earlier copy, and sets its mode bits, 0755
// unless a test asks otherwise.
void Install(const char* source, const fs::path& target, fs::perms perms = fs::perms(0755)) {
    fs::copy_file(source, target, fs::copy_options::overwrite_existing);
    fs::permissions(target, perms);
}

SL::ParamListHolder Format(const char* name) {
    SL::ParamListHolder list = SL::ParamListHolder::NewList();
    list.SetString("c_name", name);
    list.SetInt32("c_srate", 8000);
    return list;
}

class CodecPlugins : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir.path().empty());
        Install(PLUGIN_TWO_FORMATS, dir.File("a_two_formats.so"));
        Install(PLUGIN_ZERO_FORMATS, dir.File("b_zero_formats.so"));
        Install(PLUGIN_MISSING_ENTRY, dir.File("c_missing_entry.so"));
        // The temporary ofstream writes one text line and closes at the end of the statement,
        // leaving a .so file that is not a shared object.
        std::ofstream(dir.File("d_not_elf.so")) << "this is not a shared object\n";
        // The same working plug-in, but anyone may replace it.
        Install(PLUGIN_TWO_FORMATS, dir.File("e_world_writable.so"), fs::perms(0757));
        std::ofstream(dir.File("f_ignored.txt")) << "not a plug-in name\n";
        // A folder whose name ends in .so, which the scan has to pass over.
        fs::create_directory(dir.File("g_folder.so"));
        // The tests read formats right after construction, so every entry above has to exist
        // before this line.
        factory = new IMSRTPCodecFactoryImpl(dir.path());
    }

    // Counts the plug-in's live codec objects through the copy the factory loaded.
    int LiveCodecs() {
        // RTLD_NOLOAD returns a handle only if this module is already loaded, so -1 means the
        // factory never loaded this copy. The dlclose drops the reference that this dlopen added.
        void* module = dlopen(dir.File("a_two_formats.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (module == nullptr) return -1;
        auto live = reinterpret_cast<int (*)()>(dlsym(module, "TestPluginLiveCodecs"));
        int count = live ? live() : -1;
        dlclose(module);
        return count;
    }

    testsupport::LogCapture log;
    TempDir dir;
    MTObjects::THolder<IMSRTPCodecFactoryImpl> factory;
};

TEST_F(CodecPlugins, OnlyTheWorkingPluginAddsItsNamedFormatsAfterTheBuiltIns) {
    // Five formats: the three built-ins at indexes 0 to 2, then the two from a_two_formats.so. The
    // world-writable copy of the same plug-in adds none.
    ASSERT_EQ(factory->GetFormatCount(), 5);
    EXPECT_STREQ(factory->GetFormat(2).GetString("c_name"), "GSM");
    EXPECT_STREQ(factory->GetFormat(3).GetString("c_name"), "TestLinear8");
    EXPECT_EQ(factory->GetFormat(3).GetInt32("c_payload_id"), 96);
    EXPECT_STREQ(factory->GetFormat(4).GetString("c_name"), "TestLinear8Loud");
    EXPECT_EQ(factory->GetFormat(4).GetInt32("c_payload_id"), 97);
}

TEST_F(CodecPlugins, RefusalsAreLogged) {
    EXPECT_TRUE(log.Contains("e_world_writable.so", "writable by other users"));
    EXPECT_TRUE(log.Contains("d_not_elf.so", "skipped"));
    EXPECT_TRUE(log.Contains("c_missing_entry.so", "GetFormatInfo"));
    EXPECT_TRUE(log.Contains("b_zero_formats.so", "no usable format"));
    EXPECT_TRUE(log.Contains("a_two_formats.so", "loaded"));
}

TEST_F(CodecPlugins, EveryListedFormatCanBeMade) {
    // Each plug-in format is found by a lower- or mixed-case name and listed with its payload id
    // and the sample decoded from the single byte 1. The two formats decode that byte differently,
    // so a mix-up between them would show.
    struct {
        const char* name;
        int payload;
        int16_t decodedFromOne;
    } cases[] = {{"testlinear8", 96, 256}, {"TestLinear8Loud", 97, 512}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SL::ParamListHolder format = factory->FindFormat(Format(c.name));
        ASSERT_FALSE(!format);
        MTObjects::THolder<IMSRTPCodec> codec = factory->CreateCodec(format);
        ASSERT_FALSE(codec.IsEmpty());
        EXPECT_EQ(codec->GetPayLoadID(), c.payload);
        EXPECT_EQ(codec->RefCount(), 1);
        const uint8_t one = 1;
        int16_t decoded = 0;
        // Room is counted in bytes: two bytes for the one 16-bit sample expected.
        int room = 2;
        ASSERT_EQ(codec->Decode(&one, 1, &decoded, room), 0);
        EXPECT_EQ(decoded, c.decodedFromOne);
    }
}

TEST_F(CodecPlugins, PluginCodecsAreReleasedThroughTheExportedBase) {
    EXPECT_EQ(LiveCodecs(), 0);
    {
        MTObjects::THolder<IMSRTPCodec> codec = factory->CreateCodec(Format("TestLinear8"));
        ASSERT_FALSE(codec.IsEmpty());
        // Copying the holder adds a reference to the same object, so the plug-in still counts one
        // live codec.
        MTObjects::THolder<IMSRTPCodec> second = codec;
        EXPECT_EQ(LiveCodecs(), 1);
        EXPECT_TRUE(codec->IsTheSame(second));
    }
    EXPECT_EQ(LiveCodecs(), 0);
    // A format the plug-in's codec refuses gives nothing and leaks nothing.
    SL::ParamListHolder wide = Format("TestLinear8");
    wide.SetInt32("c_srate", 16000);
    EXPECT_TRUE(factory->CreateCodec(wide).IsNull());
    EXPECT_EQ(LiveCodecs(), 0);
}

TEST(CodecFactoryInstance, LoadsPluginsFromTheProgramCodecFolderOnceForAllThreads) {
    TempDir data;
    fs::create_directory(data.File("codecs"));
    Install(PLUGIN_TWO_FORMATS, data.File("codecs/two.so"));
    platform::OverrideProgramDataDirForTests(data.path());
    EXPECT_EQ(IMSRTPCodecFactoryImpl::CodecFolder(), data.File("codecs"));

    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    std::vector<IMSRTPCodecFactoryImpl*> seen(8);
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] {
            while (!go) std::this_thread::yield();
            // All threads spin on go before it is set, so their Instance calls overlap, and a
            // second factory would show up as a different pointer.
            seen[i] = IMSRTPCodecFactoryImpl::Instance().Get();
        });
    go = true;
    for (auto& thread : threads) thread.join();
    platform::OverrideProgramDataDirForTests("");

    for (auto* factory : seen) EXPECT_EQ(factory, seen[0]);
    // The three built-ins plus the two formats of two.so, so the shared instance scanned the
    // codecs folder under the redirected data folder; index 5 is one past the end.
    EXPECT_EQ(GetCodecCount(), 5);
    EXPECT_EQ(GetCodecName(0), "PCMU");
    EXPECT_EQ(GetCodecName(4), "TestLinear8Loud");
    EXPECT_EQ(GetCodecName(5), "");
    EXPECT_EQ(GetCodecFactory().Get(), static_cast<IMSRTPCodecFactory*>(seen[0]));
}

}  // namespace

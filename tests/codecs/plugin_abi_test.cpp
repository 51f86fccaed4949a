// A plug-in that knows the binary contract only as it is written down
// (tests/codecs/written_abi_plugin.cpp declares the exported classes by hand)
// and the program, built from its own headers, call each other's objects:
// every call must land in the operation of the same name.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/codecs/IMSRTPCodec.h"
#include "engine/codecs/IMSRTPCodecFactoryImpl.h"
#include "engine/mtobjects/THolder.h"
#include "platform/sl/ParamList.h"
#include "tests/support/LogCapture.h"
#include "tests/ini/TempDir.h"

namespace {

class WrittenPlugin : public ::testing::Test {
protected:
    void SetUp() override {
        module = dlopen(WRITTEN_ABI_PLUGIN, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(module, nullptr) << dlerror();
        calls = Entry<const char* (*)()>("WrittenPluginCalls");
        clear = Entry<void (*)()>("WrittenPluginClearCalls");
        live = Entry<int (*)()>("WrittenPluginLiveObjects");
        ASSERT_TRUE(calls && clear && live);
    }
    void TearDown() override {
        if (module) dlclose(module);
    }
    template <class F>
    F Entry(const char* name) {
        return reinterpret_cast<F>(dlsym(module, name));
    }
    // The plug-in's calls since the last look.
    std::string Take() {
        std::string made = calls();
        clear();
        return made;
    }

    void* module = nullptr;
    const char* (*calls)() = nullptr;
    void (*clear)() = nullptr;
    int (*live)() = nullptr;
};

// The program's own objects, as the plug-in sees them.
struct ProgramObject : MTObjects::MTReferencedTypeBase {
    bool IsValidImpl() const override {
        ++asked;
        return false;
    }
    mutable int asked = 0;
};
struct ProgramMtoObject : mto::MTReferencedTypeBase {
    using mto::MTReferencedTypeBase::AddRef;
    using mto::MTReferencedTypeBase::Release;
    bool IsValidImpl() const override {
        ++asked;
        return false;
    }
    mutable int asked = 0;
};

TEST_F(WrittenPlugin, ProgramCallsEachCodecOperationInItsSlot) {
    auto getCodec = Entry<IMSRTPCodec* (*)()>("GetCodec");
    ASSERT_NE(getCodec, nullptr);
    IMSRTPCodec* codec = getCodec();
    ASSERT_NE(codec, nullptr);
    // Steps in order: once a call has landed elsewhere (a destructor, say)
    // the object cannot be trusted, so the first wrong one ends the test.
    ASSERT_TRUE(codec->IsValidImpl());
    ASSERT_EQ(Take(), "IsValidImpl");
    ASSERT_STREQ(codec->GetName(), "WrittenPcm");
    ASSERT_EQ(Take(), "GetName");

    // The base's own operations, which the plug-in leaves to the program,
    // call the plug-in's InitCodec back through its slot.
    SL::ParamListHolder format = SL::ParamListHolder::NewList();
    format.SetString("c_name", "writtenpcm");
    format.SetInt32("c_srate", 8000);
    format.SetInt32("c_payload_id", 101);
    format.SetString("c_fmtp", "mode=1");
    ASSERT_TRUE(codec->SetParams(format));
    ASSERT_EQ(Take(), "GetName InitCodec");
    EXPECT_EQ(codec->GetPayLoadID(), 101);
    EXPECT_EQ(codec->SampleRate(), 8000);
    EXPECT_EQ(codec->getFmtp(), "mode=1");
    EXPECT_TRUE(codec->KnowsExactDecodedDataLength());
    EXPECT_EQ(codec->MinPacketTime(), 1);
    EXPECT_EQ(codec->MaxPacketTime(), 60);
    ASSERT_EQ(Take(), "");

    const int16_t pcm[4] = {0x1200, 0x3400, -0x5600, 0x7f00};
    EXPECT_EQ(codec->GetEncodedSize(pcm, sizeof pcm), 4);
    uint8_t encoded[4] = {};
    int encodedBytes = sizeof encoded;
    ASSERT_EQ(codec->Encode(pcm, sizeof pcm, encoded, encodedBytes), 0);
    EXPECT_EQ(encodedBytes, 4);
    EXPECT_EQ(codec->GetDecodedSize(encoded, encodedBytes), 8);
    int16_t decoded[4] = {};
    int decodedBytes = sizeof decoded;
    ASSERT_EQ(codec->Decode(encoded, encodedBytes, decoded, decodedBytes), 0);
    EXPECT_EQ(decoded[2], -0x5600);
    ASSERT_EQ(Take(), "GetEncodedSize Encode GetDecodedSize Decode");

    // The last reference goes through the base's Release to the plug-in's
    // deleting destructor.
    {
        MTObjects::THolder<IMSRTPCodec> first(codec);
        MTObjects::THolder<IMSRTPCodec> second = first;
        EXPECT_EQ(codec->RefCount(), 2);
        ASSERT_EQ(Take(), "");
    }
    EXPECT_EQ(Take(), "~WrittenCodec");
    EXPECT_EQ(live(), 0);
}

TEST_F(WrittenPlugin, ProgramCallsTheSecondBasesOperationsInTheirSlots) {
    auto create = Entry<mto::MTReferencedTypeBase* (*)()>("CreateWrittenCounted");
    ASSERT_NE(create, nullptr);
    mto::MTReferencedTypeBase* counted = create();
    ASSERT_TRUE(counted->IsValid());
    ASSERT_EQ(Take(), "IsValidImpl");
    {
        MTObjects::THolder<mto::MTReferencedTypeBase> holder(counted);
        EXPECT_EQ(counted->RefCount(), 1);
        ASSERT_EQ(Take(), "");
    }
    EXPECT_EQ(Take(), "~WrittenCounted");
    EXPECT_EQ(live(), 0);
}

TEST_F(WrittenPlugin, PluginCallsTheProgramsObjectsInTheirSlots) {
    auto asks = Entry<bool (*)(const MTObjects::MTReferencedTypeBase*)>("WrittenPluginAsksValid");
    auto asksMto = Entry<bool (*)(const mto::MTReferencedTypeBase*)>("WrittenPluginAsksMtoValid");
    ASSERT_TRUE(asks && asksMto);
    MTObjects::THolder<ProgramObject> object(new ProgramObject);
    EXPECT_FALSE(asks(object.Get()));
    EXPECT_EQ(object->asked, 1);
    EXPECT_EQ(object->RefCount(), 1) << "nothing else was called";

    auto* mtoObject = new ProgramMtoObject;
    mtoObject->AddRef();
    EXPECT_FALSE(asksMto(mtoObject));
    EXPECT_EQ(mtoObject->asked, 1);
    EXPECT_EQ(mtoObject->RefCount(), 1);
    mtoObject->Release();
}

// The program's own loader takes the plug-in from its codec folder and makes
// working codecs of it.
TEST_F(WrittenPlugin, CodecFactoryLoadsItAndCodesThroughIt) {
    TempDir dir;
    std::filesystem::copy_file(WRITTEN_ABI_PLUGIN, dir.File("written.so"));
    std::filesystem::permissions(dir.File("written.so"), std::filesystem::perms(0755));
    MTObjects::THolder<IMSRTPCodecFactory> factory(new IMSRTPCodecFactoryImpl(dir.path()));
    SL::ParamListHolder query = SL::ParamListHolder::NewList();
    query.SetString("c_name", "WrittenPcm");
    query.SetInt32("c_srate", 8000);
    SL::ParamListHolder format = factory->FindFormat(query);
    ASSERT_TRUE(format.IsValid());
    MTObjects::THolder<IMSRTPCodec> codec = factory->CreateCodec(format);
    ASSERT_FALSE(codec.IsEmpty());
    EXPECT_STREQ(codec->GetName(), "WrittenPcm");
    EXPECT_EQ(codec->GetPayLoadID(), 99);
    const int16_t pcm[2] = {0x0100, 0x0200};
    uint8_t out[2] = {};
    int outBytes = sizeof out;
    ASSERT_EQ(codec->Encode(pcm, sizeof pcm, out, outBytes), 0);
    EXPECT_EQ(out[1], 0x02);
}

// Plug-ins built for another contract, put in the codec folder: the factory
// refuses each with a log line naming the versions, and calls nothing of it.
// Called in the old slot order, the first validity check of a codec would
// run its destructor instead. The current contract's plug-in loads.
TEST(PluginAbiVersion, APluginBuiltForAnotherAbiIsRefusedWithALogLineAndNeverCalled) {
    struct Case {
        const char* name;
        const char* plugin;
        const char* logged;  // null: loaded
    } cases[] = {
        {"version 1, old slot order, no version named", OLD_ABI_PLUGIN, "names no plug-in ABI version"},
        {"a later version", LATER_ABI_PLUGIN, "built for plug-in ABI version 3; this program takes version 2"},
        {"the current version", WRITTEN_ABI_PLUGIN, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.File("plugin.so");
        std::filesystem::copy_file(c.plugin, path);
        std::filesystem::permissions(path, std::filesystem::perms(0755));
        // Our own handle keeps the plug-in's records readable after the
        // factory lets it go; loading runs nothing of it.
        void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(module, nullptr) << dlerror();
        auto entryCalls = reinterpret_cast<int (*)()>(dlsym(module, "WrittenPluginEntryCalls"));
        auto calls = reinterpret_cast<const char* (*)()>(dlsym(module, "WrittenPluginCalls"));
        ASSERT_TRUE(entryCalls && calls);
        {
            testsupport::LogCapture log;
            MTObjects::THolder<IMSRTPCodecFactory> factory(new IMSRTPCodecFactoryImpl(dir.path()));
            SL::ParamListHolder query = SL::ParamListHolder::NewList();
            query.SetString("c_name", "WrittenPcm");
            query.SetInt32("c_srate", 8000);
            if (c.logged) {
                EXPECT_TRUE(log.Contains("* LoadPlugin() refused " + path, c.logged)) << log.All();
                ASSERT_FALSE(factory->FindFormat(query).IsValid()) << "its format was taken";
                EXPECT_EQ(factory->GetFormatCount(), 3);
                EXPECT_TRUE(factory->CreateCodec(query).IsNull());
                EXPECT_EQ(entryCalls(), 0);
                EXPECT_STREQ(calls(), "");
            } else {
                EXPECT_TRUE(log.Contains("* LoadPlugin() loaded " + path, "1 formats")) << log.All();
                SL::ParamListHolder format = factory->FindFormat(query);
                ASSERT_TRUE(format.IsValid());
                MTObjects::THolder<IMSRTPCodec> codec = factory->CreateCodec(format);
                ASSERT_FALSE(codec.IsEmpty());
                EXPECT_STREQ(codec->GetName(), "WrittenPcm");
            }
        }
        dlclose(module);
    }
}

}  // namespace

// A codec plug-in as a third party would write it: it links only the exported
// ABI library. One source makes several plug-ins, chosen by definitions:
//   TEST_PLUGIN_FORMATS            what GetNumberOfFormats answers
//   TEST_PLUGIN_WITHOUT_FORMAT_INFO  leave out the GetFormatInfo entry point
#include <strings.h>

#include <atomic>

#include "engine/codecs/IMSRTPCodec.h"
#include "platform/sl/ParamList.h"

namespace {

std::atomic<int> liveCodecs{0};

struct Format {
    const char* name;  // null: a format without "c_name"
    int32_t payload;
};
// Two named formats, then one the factory must skip for having no name.
constexpr Format kFormats[] = {{"TestLinear8", 96}, {"TestLinear8Loud", 97}, {nullptr, 98}};
constexpr int kListed = sizeof kFormats / sizeof kFormats[0];

// 8-bit linear: the high byte of each sample. The "Loud" format doubles the
// decoded level so that a test can tell which format a codec was made for.
class LinearCodec : public IMSRTPCodec {
public:
    LinearCodec() { ++liveCodecs; }
    ~LinearCodec() override { --liveCodecs; }

    bool IsValidImpl() const override { return true; }
    int GetEncodedSize(const int16_t*, int pcmBytes) const override { return pcmBytes / 2; }
    int GetDecodedSize(const uint8_t*, int bytes) const override { return bytes * 2; }
    int Encode(const int16_t* pcm, int pcmBytes, uint8_t* out, int& outBytes) override {
        if (out == nullptr || outBytes == 0) return GetEncodedSize(pcm, pcmBytes);
        if (outBytes < pcmBytes / 2) {
            outBytes = 0;
            return -1;
        }
        for (int i = 0; i < pcmBytes / 2; ++i) out[i] = static_cast<uint8_t>(static_cast<uint16_t>(pcm[i]) >> 8);
        outBytes = pcmBytes / 2;
        return 0;
    }
    int Decode(const uint8_t* data, int bytes, int16_t* pcm, int& pcmBytes) override {
        if (pcm == nullptr || pcmBytes == 0) return GetDecodedSize(data, bytes);
        if (pcmBytes < bytes * 2) {
            pcmBytes = 0;
            return -10;
        }
        const int gain = format_ == 1 ? 2 : 1;
        for (int i = 0; i < bytes; ++i) {
            int value = static_cast<int8_t>(data[i]) * 256 * gain;
            pcm[i] = static_cast<int16_t>(value < -32768 ? -32768 : value > 32767 ? 32767 : value);
        }
        pcmBytes = bytes * 2;
        return 0;
    }
    const char* GetName() const override { return kFormats[format_].name; }
    // One object serves every format of the plug-in: it takes its name from the
    // format before the base checks the name against it.
    bool SetParams(HSLPARAMLIST list) override {
        SL::ParamListHolder format(list);
        const char* requested = format.GetString("c_name");
        for (int i = 0; requested != nullptr && i < kListed; ++i)
            if (kFormats[i].name && strcasecmp(requested, kFormats[i].name) == 0) format_ = i;
        return IMSRTPCodec::SetParams(list);
    }
    bool InitCodec(HSLPARAMLIST) override { return SampleRate() == 8000; }

private:
    int format_ = 0;
};

}  // namespace

TEVRA_PLUGIN_ABI_VERSION();

extern "C" TEVRA_EXPORT IMSRTPCodec* GetCodec() { return new LinearCodec; }

extern "C" TEVRA_EXPORT int GetNumberOfFormats() { return TEST_PLUGIN_FORMATS; }

#ifndef TEST_PLUGIN_WITHOUT_FORMAT_INFO
extern "C" TEVRA_EXPORT HSLPARAMLIST GetFormatInfo(int index) {
    if (index < 0 || index >= kListed) return INVALID_SL_HANDLE;
    HSLPARAMLIST list = SLCreateParamList();
    if (kFormats[index].name) SLSetStringValue(list, "c_name", kFormats[index].name);
    SLSetInt32Value(list, "c_srate", 8000);
    SLSetInt32Value(list, "c_payload_id", kFormats[index].payload);
    return list;
}
#endif

extern "C" TEVRA_EXPORT int TestPluginLiveCodecs() { return liveCodecs; }

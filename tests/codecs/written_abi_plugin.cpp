// A codec plug-in written from the plug-in contract alone, as a third party
// without the program's headers writes one: the exported classes are declared
// here by hand, each virtual operation in its contract slot, and the plug-in
// links only the exported ABI library. Every operation of its objects that
// is called appends its name to a call list the test reads, so a call that
// lands in the wrong slot shows as the wrong name.
//
// Definitions make plug-ins built for other contracts from the same source:
//   WRITTEN_OLD_SLOT_ORDER   the bases' tables as plug-in ABI version 1 had them
//   WRITTEN_NO_ABI_VERSION   no exported ABI version, as version 1 had none
//   WRITTEN_ABI_VERSION=n    the version exported (default: the current one, 2)
#include <cstdint>
#include <cstring>
#include <string>

#define WRITTEN_EXPORT __attribute__((visibility("default")))

struct _tag_HSLPARAMLIST;
using HSLPARAMLIST = _tag_HSLPARAMLIST*;

extern "C" {
HSLPARAMLIST SLCreateParamList();
int32_t SLSetInt32Value(HSLPARAMLIST list, const char* name, int32_t value);
int32_t SLSetStringValue(HSLPARAMLIST list, const char* name, const char* value);
}

namespace MTObjects {

#ifdef WRITTEN_OLD_SLOT_ORDER
// Slots: 1 IsValidImpl, 2 destructor (complete, then deleting).
class WRITTEN_EXPORT MTReferencedTypeBase {
public:
    virtual bool IsValidImpl() const = 0;

protected:
    MTReferencedTypeBase();
    virtual ~MTReferencedTypeBase();

public:
#else
// Slots: 1 destructor (complete, then deleting), 2 IsValidImpl.
class WRITTEN_EXPORT MTReferencedTypeBase {
protected:
    MTReferencedTypeBase();
    virtual ~MTReferencedTypeBase();

public:
    virtual bool IsValidImpl() const = 0;
#endif
    MTReferencedTypeBase(const MTReferencedTypeBase&);
    MTReferencedTypeBase& operator=(const MTReferencedTypeBase&);

protected:
    void AddRef() const;
    void Release() const;
    bool IsValid();
    bool IsValid() const;

private:
    int32_t count_;
};

}  // namespace MTObjects

namespace mto {

#ifdef WRITTEN_OLD_SLOT_ORDER
// Slots: 1 IsValid, 2 destructor, 3 AddRef, 4 Release, 5 IsValidImpl.
class WRITTEN_EXPORT MTReferencedTypeBase {
public:
    virtual bool IsValid() const;

protected:
    MTReferencedTypeBase();
    virtual ~MTReferencedTypeBase();
    virtual void AddRef() const;
    virtual void Release() const;
#else
// Slots: 1 destructor, 2 AddRef, 3 Release, 4 IsValid, 5 IsValidImpl.
class WRITTEN_EXPORT MTReferencedTypeBase {
protected:
    MTReferencedTypeBase();
    virtual ~MTReferencedTypeBase();
    virtual void AddRef() const;
    virtual void Release() const;

public:
    virtual bool IsValid() const;
#endif

protected:
    virtual bool IsValidImpl() const = 0;

public:
    MTReferencedTypeBase(const MTReferencedTypeBase&);
    MTReferencedTypeBase& operator=(const MTReferencedTypeBase&);

private:
    int32_t count_;
};

}  // namespace mto

// The codec base continues the first base's table after IsValidImpl.
class WRITTEN_EXPORT IMSRTPCodec : public MTObjects::MTReferencedTypeBase {
public:
    IMSRTPCodec();
    IMSRTPCodec(const IMSRTPCodec& other);
    IMSRTPCodec& operator=(const IMSRTPCodec& other);
    ~IMSRTPCodec() override;

    bool IsValidImpl() const override = 0;
    virtual int GetEncodedSize(const int16_t* pcm, int pcmBytes) const = 0;
    virtual int GetDecodedSize(const uint8_t* data, int encodedBytes) const = 0;
    virtual int Encode(const int16_t* pcm, int pcmBytes, uint8_t* out, int& outBytes) = 0;
    virtual int Decode(const uint8_t* data, int bytes, int16_t* pcm, int& pcmBytes) = 0;
    virtual const char* GetName() const = 0;
    virtual int GetPayLoadID() const;
    virtual bool KnowsExactDecodedDataLength() const;
    virtual int MinPacketTime() const;
    virtual int MaxPacketTime() const;
    virtual int SampleRate() const;
    virtual std::string getFmtp() const;
    virtual bool SetParams(HSLPARAMLIST list);
    virtual bool InitCodec(HSLPARAMLIST list) = 0;

protected:
    int32_t aliasID_;
    int32_t payloadID_;
    int32_t sampleRate_;
    char fmtp_[256];
};

namespace {

std::string calls;
int liveObjects = 0;
int entryCalls = 0;  // GetCodec, GetNumberOfFormats, GetFormatInfo

void Called(const char* name) {
    if (!calls.empty()) calls += ' ';
    calls += name;
}

// Bytes are samples' high bytes: enough to see that data went through.
class WrittenCodec : public IMSRTPCodec {
public:
    WrittenCodec() { ++liveObjects; }
    ~WrittenCodec() override {
        Called("~WrittenCodec");
        --liveObjects;
    }
    bool IsValidImpl() const override {
        Called("IsValidImpl");
        return true;
    }
    int GetEncodedSize(const int16_t*, int pcmBytes) const override {
        Called("GetEncodedSize");
        return pcmBytes / 2;
    }
    int GetDecodedSize(const uint8_t*, int bytes) const override {
        Called("GetDecodedSize");
        return bytes * 2;
    }
    int Encode(const int16_t* pcm, int pcmBytes, uint8_t* out, int& outBytes) override {
        Called("Encode");
        if (!out || outBytes < pcmBytes / 2) {
            outBytes = 0;
            return -1;
        }
        for (int i = 0; i < pcmBytes / 2; ++i) out[i] = static_cast<uint8_t>(static_cast<uint16_t>(pcm[i]) >> 8);
        outBytes = pcmBytes / 2;
        return 0;
    }
    int Decode(const uint8_t* data, int bytes, int16_t* pcm, int& pcmBytes) override {
        Called("Decode");
        if (!pcm || pcmBytes < bytes * 2) {
            pcmBytes = 0;
            return -10;
        }
        for (int i = 0; i < bytes; ++i) pcm[i] = static_cast<int16_t>(static_cast<uint16_t>(data[i]) << 8);
        pcmBytes = bytes * 2;
        return 0;
    }
    const char* GetName() const override {
        Called("GetName");
        return "WrittenPcm";
    }
    bool InitCodec(HSLPARAMLIST) override {
        Called("InitCodec");
        return true;
    }
};

class WrittenCounted : public mto::MTReferencedTypeBase {
public:
    WrittenCounted() { ++liveObjects; }
    ~WrittenCounted() override {
        Called("~WrittenCounted");
        --liveObjects;
    }

protected:
    bool IsValidImpl() const override {
        Called("IsValidImpl");
        return true;
    }
};

}  // namespace

#ifndef WRITTEN_NO_ABI_VERSION
#ifndef WRITTEN_ABI_VERSION
#define WRITTEN_ABI_VERSION 2
#endif
extern "C" WRITTEN_EXPORT const uint32_t TevraPluginAbiVersion = WRITTEN_ABI_VERSION;
#endif

extern "C" WRITTEN_EXPORT IMSRTPCodec* GetCodec() {
    ++entryCalls;
    return new WrittenCodec;
}
extern "C" WRITTEN_EXPORT int GetNumberOfFormats() {
    ++entryCalls;
    return 1;
}
extern "C" WRITTEN_EXPORT HSLPARAMLIST GetFormatInfo(int index) {
    ++entryCalls;
    if (index != 0) return nullptr;
    HSLPARAMLIST list = SLCreateParamList();
    SLSetStringValue(list, "c_name", "WrittenPcm");
    SLSetInt32Value(list, "c_srate", 8000);
    SLSetInt32Value(list, "c_payload_id", 99);
    return list;
}

extern "C" WRITTEN_EXPORT mto::MTReferencedTypeBase* CreateWrittenCounted() { return new WrittenCounted; }

// The plug-in's side of the contract: it calls an object of the program's
// through its own idea of the slots.
extern "C" WRITTEN_EXPORT bool WrittenPluginAsksValid(const MTObjects::MTReferencedTypeBase* object) {
    return object->IsValidImpl();
}
extern "C" WRITTEN_EXPORT bool WrittenPluginAsksMtoValid(const mto::MTReferencedTypeBase* object) {
    return object->IsValid();
}

// The calls made so far, oldest first, and how many objects live; the test
// clears the list between its steps.
extern "C" WRITTEN_EXPORT const char* WrittenPluginCalls() { return calls.c_str(); }
extern "C" WRITTEN_EXPORT void WrittenPluginClearCalls() { calls.clear(); }
extern "C" WRITTEN_EXPORT int WrittenPluginLiveObjects() { return liveObjects; }
extern "C" WRITTEN_EXPORT int WrittenPluginEntryCalls() { return entryCalls; }

/*
 * Holds the state every codec shares (alias and payload ids, sample rate and a fixed fmtp buffer)
 * and fills it from a format list in SetParams before the codec's own InitCodec judges it.
 */
#include "engine/codecs/IMSRTPCodec.h"

#include <strings.h>

#include <cstring>

#include "platform/sl/ParamList.h"

IMSRTPCodec::IMSRTPCodec() = default;

IMSRTPCodec::IMSRTPCodec(const IMSRTPCodec& other)
    : MTObjects::MTReferencedTypeBase(other),
      aliasID_(other.aliasID_),
      payloadID_(other.payloadID_),
      sampleRate_(other.sampleRate_) {
    // The whole 256-byte fmtp buffer is copied, zero padding included.
    std::memcpy(fmtp_, other.fmtp_, sizeof fmtp_);
}

IMSRTPCodec& IMSRTPCodec::operator=(const IMSRTPCodec& other) {
    MTObjects::MTReferencedTypeBase::operator=(other);
    aliasID_ = other.aliasID_;
    payloadID_ = other.payloadID_;
    sampleRate_ = other.sampleRate_;
    // memmove stays defined when an object is assigned to itself and source and destination
    // coincide.
    std::memmove(fmtp_, other.fmtp_, sizeof fmtp_);
    return *this;
}

IMSRTPCodec::~IMSRTPCodec() = default;

int IMSRTPCodec::GetPayLoadID() const { return payloadID_; }
bool IMSRTPCodec::KnowsExactDecodedDataLength() const { return true; }
int IMSRTPCodec::MinPacketTime() const { return 1; }
int IMSRTPCodec::MaxPacketTime() const { return 60; }
int IMSRTPCodec::SampleRate() const { return sampleRate_; }
// strnlen stops at the end of the buffer, so an fmtp filling all 256 bytes without a terminator is
// still read within bounds.
std::string IMSRTPCodec::getFmtp() const { return std::string(fmtp_, strnlen(fmtp_, sizeof fmtp_)); }

bool IMSRTPCodec::SetParams(HSLPARAMLIST handle) {
    SL::ParamListHolder list(handle);
    const char* name = list.GetString("c_name");
    const char* ours = GetName();
    if (name == nullptr || ours == nullptr || strcasecmp(name, ours) != 0) return false;
    // Without "c_srate" the earlier rate stays, 8000 for a new codec.
    if (list.Exists("c_srate")) sampleRate_ = list.GetInt32("c_srate");
    // A format without a payload number keeps the one the codec was made with
    // (the built-in loaders preset 0, 8 or 3).
    if (list.Exists("c_payload_id")) payloadID_ = list.GetInt32("c_payload_id");
    // Clearing first leaves the fmtp empty when the list has none; strncpy copies at most 255
    // bytes, so the last byte stays a terminator.
    std::memset(fmtp_, 0, sizeof fmtp_);
    if (const char* fmtp = list.GetString("c_fmtp")) std::strncpy(fmtp_, fmtp, sizeof fmtp_ - 1);
    return InitCodec(list);
}

void IMSRTPCodec::SetAliasID(int aliasID) { aliasID_ = aliasID; }
int IMSRTPCodec::GetAliasID() const { return aliasID_; }

bool IMSRTPCodec::IsTheSame(MTObjects::THolder<IMSRTPCodec> other) const {
    if (other.IsNull()) return false;
    const char* mine = GetName();
    const char* theirs = other->GetName();
    if (mine == nullptr || theirs == nullptr || std::strcmp(mine, theirs) != 0) return false;
    if (SampleRate() != other->SampleRate()) return false;
    return strcasecmp(getFmtp().c_str(), other->getFmtp().c_str()) == 0;
}

#include "engine/media/CallMedia.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/media/MediaRandom.h"
#include "engine/media/RTPPortPool.h"
#include "engine/media/RTPReceiver.h"
#include "engine/media/RTPSender.h"
#include "engine/mtobjects/IBizCallFactory.h"
#include "platform/Log.h"

using MTObjects::CriticalSectionLock;
using MTObjects::THolder;

namespace {

// Nothing is sent there: a route query for an address outside every local
// network (RFC 5737 documentation range) yields the default route.
constexpr uint32_t kDefaultRouteProbe = 0xC0000201u;  // 192.0.2.1

// Datagrams taken per reader pass; the rest wait for the next pass, so one
// busy socket cannot hold the reader thread that serves every call.
constexpr int kMaxDatagramsPerPass = 64;
constexpr int kMaxEventsPerPass = 16;

// "host", "host:port" -> host and port (defaultPort when absent or not a number).
void SplitHostPort(const std::string& text, std::string& host, int& port, int defaultPort) {
    host = text;
    port = defaultPort;
    size_t colon = text.rfind(':');
    if (colon == std::string::npos || text.find(':') != colon) return;
    host = text.substr(0, colon);
    std::string digits = text.substr(colon + 1);
    if (digits.empty() || digits.size() > 5 || !std::all_of(digits.begin(), digits.end(), ::isdigit)) return;
    int value = std::stoi(digits);
    if (value > 0 && value < 65536) port = value;
}

bool SameNameIgnoringCase(const char* a, const std::string& b) { return a && strcasecmp(a, b.c_str()) == 0; }

bool NameInList(const char* name, const std::vector<std::string>& names) {
    return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return SameNameIgnoringCase(name, n); });
}

int PeakOf(const int16_t* samples, int count) {
    int peak = 0;
    for (int i = 0; i < count; ++i) peak = std::max(peak, static_cast<int>(samples[i]));
    return peak;
}

void CloseDescriptor(std::atomic<int>& socket) {
    int fd = socket.exchange(-1);
    if (fd >= 0) ::close(fd);
}

}  // namespace

CallMedia::CallMedia(ICallMediaOwner& owner, platform::INetworkInfo& network)
    : owner_(owner), network_(network), factory_(GetCodecFactory()), local_(MediaDescription::NewLocal()) {
    detector_.Reset();
    lossState_ = (static_cast<uint64_t>(media::RandomUint32()) << 32) | media::RandomUint32() | 1u;
}

CallMedia::~CallMedia() {
    {
        std::lock_guard guard(toneLock_);
        if (!tonePlayer_.IsEmpty()) tonePlayer_->Stop();
        tonePlayer_.Reset();
    }
    // CloseMedia is the call's to run; this only keeps a forgotten one from
    // leaking descriptors and a port pair.
    CloseSockets();
    if (portPair_ != 0) RTPPortPool::Instance().SetInUse(portPair_, 0);
}

// ---------------------------------------------------------------- set-up

bool CallMedia::FindLocalAddress(std::string host) {
    LineSettings settings = owner_.GetLineSettings();
    if (!settings.useLocalIP_) return false;

    std::string name;
    int port = 0;
    SplitHostPort(host, name, port, 0);
    uint32_t destination = kDefaultRouteProbe;
    if (!name.empty() && !owner_.LookUpHost(name, destination)) {
        platform::Log(1, "* FindLocalAddress() cannot resolve %s\n", name.c_str());
        return false;
    }
    platform::RouteInfo route;
    if (!network_.GetBestRoute(destination, route)) return false;
    std::vector<platform::InterfaceAddress> rows;
    if (!network_.GetInterfaceAddresses(rows)) return false;
    uint32_t address = platform::PickInterfaceAddress(route, rows);
    if (address == 0) return false;
    std::lock_guard guard(localLock_);
    local_.address = platform::FormatIpv4(address);
    return true;
}

void CallMedia::PortRange(int& first, int& last) const {
    RTPPortPool& pool = RTPPortPool::Instance();
    first = pool.FirstPort();
    last = first + pool.Size() - 1;
    auto factory = IBizCallFactory::Instance();
    if (factory.IsEmpty()) return;
    auto globals = factory->GetGlobals();
    if (globals.IsEmpty()) return;
    first = globals->getFirstRtpPort();
    last = globals->getLastRtpPort();
}

int CallMedia::TakePortPair(int first, int last) {
    RTPPortPool& pool = RTPPortPool::Instance();
    int p = pool.Allocate(first, last);
    if (p == 0) {
        platform::Log(1, "* OpenMedia() no free RTP port pair in %d-%d\n", first, last);
        return 0;
    }
    // Taken at once, so a call opening at the same time gets another pair.
    pool.SetInUse(p, 1);
    return p;
}

bool CallMedia::OpenDirect(int first, int last) {
    RTPPortPool& pool = RTPPortPool::Instance();
    // A pair another program holds is passed over for the next free one of
    // the range: the call fails only when none can be bound. Each pair is
    // tried once; the ones refused stay marked taken until the call is done
    // looking, so the pool does not hand them out again meanwhile.
    std::vector<int> refused;
    int p = 0;
    platform::UdpSocket rtp;
    platform::UdpSocket rtcp;
    for (;;) {
        p = TakePortPair(first, last);
        if (p == 0) break;
        if (rtp.Open(static_cast<uint16_t>(p)) && rtcp.Open(static_cast<uint16_t>(p + 1))) break;
        platform::Log(1, "* OpenMedia() cannot bind ports %d/%d\n", p, p + 1);
        rtp.Close();
        rtcp.Close();
        refused.push_back(p);
    }
    for (int taken : refused) pool.SetInUse(taken, 0);
    if (p == 0) {
        if (!refused.empty())
            platform::Log(1, "* OpenMedia() none of the %zu free RTP port pairs in %d-%d could be bound\n",
                          refused.size(), first, last);
        return false;
    }
    rtpSocket_.store(rtp.Release());
    rtcpSocket_.store(rtcp.Release());
    portPair_ = p;
    std::lock_guard guard(localLock_);
    local_.rtpPort = p;
    local_.rtcpPort = p + 1;
    return true;
}

bool CallMedia::OpenThroughStun(int first, int last) {
    RTPPortPool& pool = RTPPortPool::Instance();
    int p = TakePortPair(first, last);
    if (p == 0) return false;
    stunMapped_ = true;
    std::string host;
    int port = 0;
    SplitHostPort(owner_.GetStunServer(), host, port, kDefaultStunPort);
    platform::Ipv4Endpoint server;
    server.port = static_cast<uint16_t>(port);
    int rtp = -1;
    int rtcp = -1;
    stun::MappedAddress rtpMapped;
    stun::MappedAddress rtcpMapped;
    if (!host.empty() && owner_.LookUpHost(host, server.address)) {
        rtp = StunBindSocket(server, rtpMapped, static_cast<uint16_t>(p), 0, false, stunTimeoutMs_);
        if (rtp >= 0) rtcp = StunBindSocket(server, rtcpMapped, static_cast<uint16_t>(p + 1), 0, false, stunTimeoutMs_);
    }
    if (rtp < 0 || rtcp < 0) {
        platform::Log(1, "* OpenMedia() STUN mapping through %s failed\n", host.c_str());
        if (rtp >= 0) ::close(rtp);
        if (rtcp >= 0) ::close(rtcp);
        pool.SetInUse(p, 0);
        return false;
    }
    rtpSocket_.store(rtp);
    rtcpSocket_.store(rtcp);
    portPair_ = p;
    std::lock_guard guard(localLock_);
    local_.rtpPort = rtpMapped.port;
    local_.rtcpPort = rtcpMapped.port;
    local_.address = platform::FormatIpv4(rtpMapped.address);
    return true;
}

std::string CallMedia::StunHostToOpenThrough() {
    if (mediaOpened_ || owner_.GetLineSettings().useLocalIP_) return std::string();
    std::string host;
    int port = 0;
    SplitHostPort(owner_.GetStunServer(), host, port, kDefaultStunPort);
    return host;
}

bool CallMedia::OpenMedia(std::string host) {
    CriticalSectionLock setup(setupSection_);
    if (mediaOpened_) {
        if (!stunMapped_) FindLocalAddress(host);
        return true;
    }
    mediaOpened_ = true;
    {
        std::lock_guard guard(localLock_);
        local_.localPort = 0;
    }
    int first = 0;
    int last = 0;
    PortRange(first, last);
    bool opened = FindLocalAddress(host) ? OpenDirect(first, last) : OpenThroughStun(first, last);
    if (!opened) {
        // Reported as a failure and left closed, so nothing later sends on or
        // frees sockets that never existed.
        mediaOpened_ = false;
        stunMapped_ = false;
        return false;
    }
    {
        std::lock_guard guard(localLock_);
        local_.localPort = portPair_;
    }
    if (!RTPReceiver::Instance().AddCall(owner_.GetRTPCallFace())) {
        // Nothing would read the call's sockets: it would connect and carry
        // silence. Refused like a missing port pair, so the call fails with a status.
        platform::Log(1, "* OpenMedia() the sockets of port %d cannot be registered with the RTP reader\n", portPair_);
        CloseSockets();
        RTPPortPool::Instance().SetInUse(portPair_, 0);
        portPair_ = 0;
        {
            std::lock_guard guard(localLock_);
            local_.localPort = 0;
        }
        mediaOpened_ = false;
        stunMapped_ = false;
        return false;
    }
    return true;
}

bool CallMedia::OpenMediaAnswering(MediaDescription remote) {
    CriticalSectionLock setup(setupSection_);
    if (!OpenMedia(remote.address)) return false;
    mediaSettled_ = true;
    SetRemoteMedia(std::move(remote));
    return true;
}

bool CallMedia::OpenMediaOffering(std::string host) {
    CriticalSectionLock setup(setupSection_);
    if (!OpenMedia(std::move(host))) return false;
    if (mediaSettled_) return true;
    mediaSettled_ = true;

    std::vector<std::string> names = owner_.GetLineSettings().codecs;
    int count = factory_.IsEmpty() ? 0 : factory_->GetFormatCount();
    std::vector<SL::ParamListHolder> formats;
    if (names.empty()) {
        for (int i = 0; i < count; ++i) formats.push_back(factory_->GetFormat(i));
    } else {
        for (const std::string& name : names) {
            for (int i = 0; i < count; ++i) {
                SL::ParamListHolder format = factory_->GetFormat(i);
                if (format.IsValid() && SameNameIgnoringCase(format.GetString(kFormatName), name)) {
                    formats.push_back(format);
                    break;
                }
            }
        }
    }
    std::vector<SL::ParamListHolder> offer;
    for (const SL::ParamListHolder& format : formats) {
        if (!format.IsValid()) continue;
        THolder<IMSRTPCodec> codec = factory_->CreateCodec(format);
        if (codec.IsEmpty()) continue;
        decoders_.Set(codec->GetPayLoadID(), codec);
        offer.push_back(MakeCodecFormat(codec->GetName(), codec->GetPayLoadID(), codec->SampleRate(), codec->getFmtp()));
    }
    std::lock_guard guard(localLock_);
    local_.codecs = std::move(offer);
    local_.packetTime = kPacketTimeMs;
    return true;
}

void CallMedia::SetLocalTelephoneEvent(SL::ParamListHolder format) {
    if (!format.IsValid()) format = MakeCodecFormat("", -1, 8000, "");
    std::lock_guard guard(localLock_);
    local_.telephoneEvent = std::move(format);
    telephoneEventPayload_ = local_.TelephoneEventPayload();
}

void CallMedia::SetTelephoneEventFormat(SL::ParamListHolder format) { SetLocalTelephoneEvent(std::move(format)); }

bool CallMedia::SetRemoteMedia(MediaDescription remote) {
    CriticalSectionLock setup(setupSection_);
    StopSending();

    // An address, or nothing: a host name was looked up before the SDP came
    // here, off the thread that brought it.
    platform::Ipv4Endpoint address;
    if (!platform::ParseIpv4(remote.address, address.address)) address.address = 0;
    address.port = static_cast<uint16_t>(std::clamp(remote.rtpPort, 0, 65535));

    SetLocalTelephoneEvent(remote.TelephoneEventPayload() == -1 ? SL::ParamListHolder() : remote.telephoneEvent);

    std::vector<std::string> names = owner_.GetLineSettings().codecs;
    std::vector<SL::ParamListHolder> accepted;
    THolder<IMSRTPCodec> sending;
    for (const SL::ParamListHolder& remoteFormat : remote.codecs) {
        if (!remoteFormat.IsValid() || factory_.IsEmpty()) continue;
        THolder<IMSRTPCodec> codec = factory_->CreateCodec(remoteFormat);
        if (codec.IsEmpty()) continue;
        SL::ParamListHolder format = remoteFormat;
        bool matched = false;
        decoders_.ForEach([&](int payload, const THolder<IMSRTPCodec>& decoder) {
            if (decoder.IsEmpty() || !decoder->IsTheSame(codec)) return;
            format.SetInt32(kFormatPayload, payload);
            accepted.push_back(format);
            matched = true;
        });
        if (!matched) {
            if (!names.empty() && !NameInList(format.GetString(kFormatName), names)) continue;
            decoders_.Set(format.GetInt32(kFormatPayload), codec);
            accepted.push_back(format);
        }
        // The sending codec is the first format this side accepts, so it is
        // one the answer (or this side's answer) allows.
        if (sending.IsEmpty()) {
            THolder<IMSRTPCodec> second = factory_->CreateCodec(format);
            if (!second.IsEmpty()) {
                second->SetAliasID(format.GetInt32(kFormatPayload));
                sending = second;
            }
        }
    }
    {
        std::lock_guard guard(localLock_);
        local_.codecs = std::move(accepted);
    }
    {
        std::lock_guard guard(sendLock_);
        remoteRtp_ = address;
        sendingCodec_ = sending;
    }
    {
        // A decoder may have been replaced under a payload number.
        std::lock_guard guard(recvLock_);
        lastDecoder_.Reset();
        lastDecoderPayload_ = -1;
    }
    if (sending.IsEmpty()) platform::Log(1, "* SetRemoteMedia() no usable codec; nothing will be sent\n");
    if (owner_.GetCallState() == 3) StartSending();
    return true;
}

bool CallMedia::AcceptsAnyFormat(const MediaDescription& remote) {
    CriticalSectionLock setup(setupSection_);
    if (factory_.IsEmpty()) return false;
    std::vector<std::string> names = owner_.GetLineSettings().codecs;
    for (const SL::ParamListHolder& remoteFormat : remote.codecs) {
        if (!remoteFormat.IsValid()) continue;
        THolder<IMSRTPCodec> codec = factory_->CreateCodec(remoteFormat);
        if (codec.IsEmpty()) continue;
        bool known = false;
        decoders_.ForEach([&](int, const THolder<IMSRTPCodec>& decoder) {
            if (!decoder.IsEmpty() && decoder->IsTheSame(codec)) known = true;
        });
        if (known || names.empty() || NameInList(remoteFormat.GetString(kFormatName), names)) return true;
    }
    return false;
}

void CallMedia::PermitSending(bool permitted) {
    CriticalSectionLock setup(setupSection_);
    sendPermitted_ = permitted;
    if (!permitted) StopSending();
}

void CallMedia::StartSending() {
    CriticalSectionLock setup(setupSection_);
    if (!sendPermitted_) return;
    {
        std::lock_guard guard(sendLock_);
        if (sending_) return;
        THolder<ISoundCapture> capture = captureSlot_.Find(0);
        if (!capture.IsEmpty()) capture->Start(0);
        positionSet_ = false;
        haveElapsed_ = false;
        deviceLossReported_ = false;
        firstPacketMarker_ = true;
        sending_ = true;
    }
    if (RTPSender::Instance().AddCall(owner_.GetRTPCallFace())) return;
    // Not reached for a call whose media opened (the same face was
    // registered with the reader), but a call that cannot send is not
    // reported as sending.
    platform::Log(1, "* StartSending() the call cannot be registered with the media timer; nothing is sent\n");
    std::lock_guard guard(sendLock_);
    sending_ = false;
    THolder<ISoundCapture> capture = captureSlot_.Find(0);
    if (!capture.IsEmpty()) capture->Stop();
}

void CallMedia::StopSending() {
    CriticalSectionLock setup(setupSection_);
    if (!sending_.exchange(false)) return;
    RTPSender::Instance().RemoveCall(owner_.GetRTPCallFace());
    {
        // Taking the send lock waits for a tick already running; later ticks see
        // the flag clear. Only then may the device and codec change.
        std::lock_guard guard(sendLock_);
        THolder<ISoundCapture> capture = captureSlot_.Find(0);
        if (!capture.IsEmpty()) capture->Stop();
        positionSet_ = false;
    }
    // A tick past its send pass may still be telling the owner its level; the
    // owner may go as soon as this returns, so wait for that report to end.
    std::lock_guard report(reportLock_);
}

void CallMedia::PauseReceiving() {
    CriticalSectionLock setup(setupSection_);
    receivingPaused_ = true;
    std::lock_guard guard(recvLock_);
    THolder<ISoundPlayer> player = playerSlot_.Find(0);
    if (!player.IsEmpty()) player->Stop();
}

void CallMedia::ResumeReceiving() {
    CriticalSectionLock setup(setupSection_);
    std::lock_guard guard(recvLock_);
    firstReceiveTimestamp_ = -1;
    receivingPaused_ = false;
}

void CallMedia::CloseSockets() {
    std::lock_guard send(sendLock_);
    std::lock_guard receive(recvLock_);
    CloseDescriptor(rtpSocket_);
    CloseDescriptor(rtcpSocket_);
}

void CallMedia::CloseMedia() {
    CriticalSectionLock setup(setupSection_);
    StopSending();
    PauseReceiving();
    if (GetRTPSocket() >= 0 || GetRTCPSocket() >= 0) RTPReceiver::Instance().RemoveCall(owner_.GetRTPCallFace());
    CloseSockets();
    // A reader pass past its reads may still be reporting to the owner: wait for it.
    { std::lock_guard report(receiveReportLock_); }
    if (portPair_ != 0) {
        RTPPortPool::Instance().SetInUse(portPair_, 0);
        portPair_ = 0;
    }
}

bool CallMedia::SendInfoDTMF(int event, int durationMs, int methods) {
    if (event < 0 || event > 15) {
        platform::Log(1, "* SendDTMF() event %d refused\n", event);
        return false;
    }
    int duration = std::clamp(durationMs, kMinDtmfMs, kMaxDtmfMs);
    // The methods are what the line allows; a key press reaches the peer as
    // one event: by telephone events when the call negotiated them, else by
    // SIP INFO, else as tones in the audio.
    if ((methods & kDtmfRfc2833) && telephoneEventPayload_.load() != -1) methods = kDtmfRfc2833;
    else if (methods & kDtmfSipInfo) methods = kDtmfSipInfo;
    else methods &= kDtmfInBand;
    if (methods & (kDtmfInBand | kDtmfRfc2833)) {
        DtmfQueueEntry entry;
        entry.started = 0;
        entry.event = static_cast<uint8_t>(event);
        entry.duration = static_cast<uint16_t>(duration * 8);
        entry.lastSent = 0;
        entry.start = 0;
        entry.methods = static_cast<uint32_t>(methods);
        dtmfQueue_.Push(entry);
    }
    if (methods & kDtmfSipInfo) owner_.SendDtmfByInfo(event, duration);
    return true;
}

MediaDescription CallMedia::GetLocalMedia() {
    std::lock_guard guard(localLock_);
    return local_;
}

MediaDescription CallMedia::NextLocalSdpMedia() {
    std::lock_guard guard(localLock_);
    MediaDescription copy = local_;
    local_.NextVersion();
    return copy;
}

THolder<IMSRTPCodec> CallMedia::GetSendingCodec() const {
    std::lock_guard guard(sendLock_);
    return sendingCodec_;
}

platform::Ipv4Endpoint CallMedia::GetRemoteRTPAddress() const {
    std::lock_guard guard(sendLock_);
    return remoteRtp_;
}

// ---------------------------------------------------------------- devices

void CallMedia::SetCaptureDevice(THolder<ISoundCapture> device) {
    CriticalSectionLock setup(setupSection_);
    bool wasSending = sending_;
    StopSending();
    if (device.IsEmpty())
        captureSlot_.Clear();
    else
        captureSlot_.Set(0, device);
    if (wasSending) StartSending();
}

THolder<ISoundCapture> CallMedia::GetCaptureDevice() const { return captureSlot_.Find(0); }

void CallMedia::SetPlayerDevice(THolder<ISoundPlayer> device) {
    CriticalSectionLock setup(setupSection_);
    bool wasPaused = receivingPaused_;
    PauseReceiving();
    if (device.IsEmpty())
        playerSlot_.Clear();
    else
        playerSlot_.Set(0, device);
    {
        // A speaker replaced alone leaves the sending as it was; when the new
        // one goes in its turn, that loss is told too.
        std::lock_guard guard(sendLock_);
        deviceLossReported_ = false;
    }
    if (!wasPaused) ResumeReceiving();
}

THolder<ISoundPlayer> CallMedia::GetPlayerDevice() const { return playerSlot_.Find(0); }

void CallMedia::SetAudioTap(THolder<IAudioTap> tap) {
    if (tap.IsEmpty())
        tapSlot_.Clear();
    else
        tapSlot_.Set(0, tap);
}

THolder<IAudioTap> CallMedia::GetAudioTap() const { return tapSlot_.Find(0); }

void CallMedia::SetTonePlayer(THolder<IFilePlayer> player) {
    std::lock_guard guard(toneLock_);
    if (!tonePlayer_.IsEmpty()) tonePlayer_->Stop();
    tonePlayer_ = player;
    if (!tonePlayer_.IsEmpty()) tonePlayer_->Play(0);
}

double CallMedia::GetClockFactor() {
    THolder<ISoundCapture> capture = captureSlot_.Find(0);
    return capture.IsEmpty() ? 1.0 : capture->GetClockFactor();
}

double CallMedia::GetLossRate() {
    THolder<ISoundCapture> capture = captureSlot_.Find(0);
    return capture.IsEmpty() ? 0.0 : capture->GetLossRate();
}

// ---------------------------------------------------------------- send

int64_t CallMedia::MonotonicElapsed(uint32_t elapsedMs) {
    if (haveElapsed_ && elapsedMs < lastElapsed_) elapsedOffset_ += lastElapsed_ - elapsedMs;
    haveElapsed_ = true;
    lastElapsed_ = elapsedMs;
    return static_cast<int64_t>(elapsedOffset_ + elapsedMs);
}

double CallMedia::NextLossDraw() {
    lossState_ ^= lossState_ << 13;
    lossState_ ^= lossState_ >> 7;
    lossState_ ^= lossState_ << 17;
    return static_cast<double>(lossState_ >> 11) * (1.0 / 9007199254740992.0);
}

void CallMedia::SendPacket(const RTPPacket& packet, int copies) {
    int fd = rtpSocket_.load(std::memory_order_acquire);
    // No address or port yet (or a refused stream): 0.0.0.0 would reach this host.
    if (fd < 0 || remoteRtp_.port == 0 || remoteRtp_.address == 0) return;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(remoteRtp_.port);
    to.sin_addr.s_addr = htonl(remoteRtp_.address);
    for (int i = 0; i < copies; ++i)
        ::sendto(fd, packet.buffer, static_cast<size_t>(packet.length), MSG_DONTWAIT | MSG_NOSIGNAL,
                 reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

uint32_t CallMedia::OnSendTick(uint32_t elapsedMs) {
    int level = 0;
    uint32_t nextDue = kPacketTimeMs;
    bool reportLoss = false;
    {
        std::lock_guard guard(sendLock_);
        if (!sending_) return nextDue;
        THolder<ISoundCapture> capture = captureSlot_.Find(0);
        THolder<ISoundPlayer> player = playerSlot_.Find(0);
        THolder<IAudioTap> tap = tapSlot_.Find(0);
        const bool haveCapture = !capture.IsEmpty();
        // The device's own thread only noted the loss; it is told from here.
        // Both are taken, so a headset that goes with both is one loss.
        const bool captureLost = haveCapture && capture->TakeDeviceLoss();
        const bool playerLost = !player.IsEmpty() && player->TakeDeviceLoss();
        if ((captureLost || playerLost) && !deviceLossReported_) {
            deviceLossReported_ = true;
            reportLoss = true;
        }
        const int64_t now = MonotonicElapsed(elapsedMs);

        if (!positionSet_) {
            timestampBase_ = media::RandomUint32();
            sequence_ = media::RandomUint32();
            ssrc_ = media::RandomUint32();
            sendPosition_ = now;
            positionSet_ = true;
        }
        // A machine that stopped for longer (suspended, stopped under a
        // debugger) would flood the peer with audio nobody can use any more:
        // that media time is skipped, and the timestamps show the gap.
        if (now - sendPosition_ > kMaxCatchUpMs) sendPosition_ = now - kMaxCatchUpMs;

        const int packetTime = kPacketTimeMs;
        const int samples = packetTime * 8;
        const double lossRate = haveCapture ? capture->GetLossRate() : 0.0;
        sendPacket_.buffer[0] = 0x80;
        sendPacket_.SetSsrc(ssrc_);
        scratchPacket_.buffer[0] = 0x80;

        // Every packet that is due leaves now: a late tick delays only the
        // audio of its own stall, and the peer's jitter buffer takes the
        // backlog as it would after any delay on the way.
        while (now - sendPosition_ > packetTime) {
            const uint32_t ts = timestampBase_ + static_cast<uint32_t>(sendPosition_ * 8);
            if (dtmfQueue_.Count() > 0) {
                DtmfQueueEntry entry = dtmfQueue_.Front();
                if (!entry.started && (entry.methods & kDtmfInBand) && haveCapture) capture->StartTone(entry.event);
                const int eventPayload = telephoneEventPayload_.load();
                const bool onWire = eventPayload != -1 && (entry.methods & kDtmfRfc2833);
                RTPPacket& eventPacket = onWire ? sendPacket_ : scratchPacket_;
                TelephoneEventSender::Result r = TelephoneEventSender::NextPacket(entry, eventPacket, ts);
                if (r.produced && r.end) {
                    dtmfQueue_.PopFront();
                    if (haveCapture) capture->StopTone();
                } else {
                    dtmfQueue_.UpdateFront(entry);
                }
                if (r.produced && onWire) {
                    sendPacket_.SetPayloadType(eventPayload);
                    sendPacket_.SetSequence(static_cast<uint16_t>(sequence_++));
                    SendPacket(sendPacket_, r.end ? 3 : 1);
                    continue;  // the audio of the same position follows
                }
            }

            THolder<IMSRTPCodec>& codec = sendingCodec_;
            if (codec.IsEmpty()) {
                std::fill(captureBuffer_, captureBuffer_ + samples, int16_t{0});
                if (!tap.IsEmpty()) tap->OnSentAudio(captureBuffer_, samples);
                sendPosition_ += packetTime;
                continue;
            }
            sendPacket_.SetTimestamp(ts);
            sendPacket_.SetMarker(firstPacketMarker_.exchange(false));
            sendPacket_.SetPayloadType(codec->GetAliasID());
            int bytes = 0;
            if (haveCapture) {
                bytes = capture->Read(captureBuffer_, packetTime, sendPosition_);
                bytes = std::clamp(bytes, 0, samples * 2);
            } else {
                // No microphone: the peer still gets a steady stream (silence).
                std::fill(captureBuffer_, captureBuffer_ + samples, int16_t{0});
                bytes = samples * 2;
            }
            level = PeakOf(captureBuffer_, bytes / 2);
            if (!player.IsEmpty()) player->ClearPlayed();
            if (bytes == 0) {
                std::fill(captureBuffer_, captureBuffer_ + samples, int16_t{0});
                if (!tap.IsEmpty()) tap->OnSentAudio(captureBuffer_, samples);
                sendPosition_ += packetTime;
                continue;
            }
            if (!tap.IsEmpty()) tap->OnSentAudio(captureBuffer_, bytes / 2);
            int encoded = RTPPacket::kBufferSize - RTPPacket::kHeaderSize;
            int rc = codec->Encode(captureBuffer_, bytes, sendPacket_.buffer + RTPPacket::kHeaderSize, encoded);
            if (rc == 0 && encoded > 0 && encoded <= RTPPacket::kBufferSize - RTPPacket::kHeaderSize) {
                sendPacket_.length = RTPPacket::kHeaderSize + encoded;
                sendPacket_.SetSequence(static_cast<uint16_t>(sequence_++));
                if (!(lossRate > 0.0 && NextLossDraw() < lossRate)) SendPacket(sendPacket_, 1);
            }
            sendPosition_ += packetTime;
        }
        // The next packet leaves on the first tick more than a packet time
        // past its position: the media timer sleeps until then.
        nextDue = static_cast<uint32_t>(sendPosition_ + packetTime + 1 - now);
    }
    std::lock_guard report(reportLock_);
    if (sending_) {
        owner_.ReportSendLevel(level);
        if (reportLoss) owner_.ReportSoundDeviceLost();
    }
    return nextDue;
}

// ---------------------------------------------------------------- receive

int CallMedia::ParseTelephoneEvent(uint32_t timestamp, const uint8_t* payload) {
    const int event = payload[0];
    if (event > 15) return -1;
    TelephoneEventState& s = telephoneEvents_;
    if (s.reportedAny && timestamp == s.lastReportedTimestamp) return -1;
    s.lastEvent = static_cast<uint8_t>(event);
    s.startTimestamp = timestamp;
    s.durationMs = static_cast<uint16_t>((payload[2] << 8 | payload[3]) >> 3);
    if ((payload[1] & 0x80) == 0) return -1;
    // Only a reported event suppresses the packets that repeat its end.
    s.lastReportedTimestamp = timestamp;
    s.reportedAny = true;
    return event;
}

bool CallMedia::ReceiveOne(int fd, const THolder<ISoundPlayer>& player, const THolder<IAudioTap>& tap, int& level,
                           PendingDtmf* events, int& eventCount) {
    RTPPacket& packet = receivePacket_;
    ssize_t n = ::recv(fd, packet.buffer, sizeof packet.buffer, MSG_DONTWAIT);
    if (n < 0) return false;
    if (receivingPaused_) return true;
    packet.length = static_cast<int>(n);
    const int payloadLength = packet.PayloadLength();
    if (payloadLength < 0) return true;
    const uint8_t* payload = packet.GetPayload();
    const int type = packet.PayloadType();
    const uint32_t timestamp = packet.Timestamp();
    const uint32_t ssrc = packet.Ssrc();

    if (payloadLength == kTelephoneEventPayloadSize && type == telephoneEventPayload_.load()) {
        int event = ParseTelephoneEvent(timestamp, payload);
        if (event >= 0 && eventCount < kMaxEventsPerPass)
            events[eventCount++] = {kDtmfRfc2833, event, telephoneEvents_.durationMs};
        return true;
    }

    if (lastDecoder_.IsEmpty() || lastDecoderPayload_ != type) {
        lastDecoder_ = decoders_.Find(type);
        lastDecoderPayload_ = type;
    }
    if (lastDecoder_.IsEmpty()) return true;
    IMSRTPCodec& decoder = *lastDecoder_;

    if ((firstReceiveTimestamp_ == -1 || ssrc != lastSsrc_) && !player.IsEmpty()) {
        lastSsrc_ = ssrc;
        firstReceiveTimestamp_ = timestamp;
        player->Stop();
        player->Start(0);
    }
    if (decoder.GetDecodedSize(payload, payloadLength) <= 0) return true;
    int decoded = static_cast<int>(sizeof decodeBuffer_);
    if (decoder.Decode(payload, payloadLength, decodeBuffer_, decoded) != 0 || decoded <= 0 ||
        decoded > static_cast<int>(sizeof decodeBuffer_))
        return true;
    const int count = decoded / 2;
    level = std::max(level, PeakOf(decodeBuffer_, count));

    int digit = detector_.Process(timestamp, decodeBuffer_, count);
    if (digit >= 0 && eventCount < kMaxEventsPerPass) events[eventCount++] = {kDtmfInBand, digit, 200};
    if (!tap.IsEmpty()) tap->OnReceivedAudio(decodeBuffer_, count);
    if (!player.IsEmpty() && firstReceiveTimestamp_ != -1) {
        uint32_t offset = timestamp - static_cast<uint32_t>(firstReceiveTimestamp_) + 800u;
        player->Write(decodeBuffer_, decoded / 16, static_cast<int64_t>(offset >> 3));
    }
    return true;
}

void CallMedia::DrainRtcp(int fd) {
    for (int i = 0; i < kMaxDatagramsPerPass; ++i)
        if (::recv(fd, receivePacket_.buffer, sizeof receivePacket_.buffer, MSG_DONTWAIT) < 0) return;
}

void CallMedia::OnReceive(int kind) {
    if (kind == 1) {
        std::lock_guard guard(recvLock_);
        int fd = GetRTCPSocket();
        if (fd >= 0) DrainRtcp(fd);
        return;
    }
    if (kind != 0) return;
    PendingDtmf events[kMaxEventsPerPass];
    int eventCount = 0;
    int level = 0;
    {
        std::lock_guard guard(recvLock_);
        int fd = GetRTPSocket();
        if (fd < 0) return;
        THolder<ISoundPlayer> player = playerSlot_.Find(0);
        THolder<IAudioTap> tap = tapSlot_.Find(0);
        for (int i = 0; i < kMaxDatagramsPerPass; ++i)
            if (!ReceiveOne(fd, player, tap, level, events, eventCount)) break;
    }
    // As for the send level: once CloseMedia has returned, no report reaches
    // the owner, which may be gone by then.
    std::lock_guard report(receiveReportLock_);
    if (GetRTPSocket() < 0) return;
    for (int i = 0; i < eventCount; ++i) owner_.ReportDtmfReceived(events[i].method, events[i].event, events[i].durationMs);
    owner_.ReportReceiveLevel(level);
}

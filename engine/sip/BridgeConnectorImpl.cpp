/*
 * Turns tunnel requests from a line into "tunnel-info" subscriptions on the user agent, one
 * CBCAppDlgSet record per subscription. A process-wide connector is set up by Register, and
 * ConnectLine sends through it. Connect ends any earlier subscription filed under the same key,
 * carries its state into a new record and sends a SUBSCRIBE with a PIDF command. The NOTIFYs pass
 * through onUpdate into the record's TunnelInfo and on to the line's listener. onTerminated resets
 * the state to unknown, drops the key when the record still serves it and reports expired.
 */
#include "engine/sip/BridgeConnectorImpl.h"

#include <cstdio>
#include <mutex>
#include <random>

#include "engine/sip/CBCAppDlgSet.h"
#include "engine/sip/ILine.h"
#include "engine/sip/SubscriptionRetry.h"
#include "engine/sip/UserAgent.h"
#include "platform/Log.h"
#include "platform/pidf/PidfReader.h"
#include "platform/pidf/PidfWriter.h"

using MTObjects::THolder;

namespace {

const char* const kEvent = "tunnel-info";
const char* const kServiceUser = "TevraTunnel";
const char* const kServiceRealm = "TevraTunnel";
// Expiry asked for in each SUBSCRIBE, in seconds.
constexpr int kExpires = 60;

// The single connector that Register replaces. It is a function-local static, so it is built on
// first use.
std::unique_ptr<BridgeConnectorImpl>& Holder() {
    static std::unique_ptr<BridgeConnectorImpl> connector;
    return connector;
}

// 6 random bytes as 12 hex digits: each request's tuple gets a new id.
std::string NewTupleId() {
    static std::mutex lock;
    static std::mt19937_64 engine{std::random_device{}()};
    uint64_t bits;
    {
        std::lock_guard<std::mutex> guard(lock);
        // Only the draw is locked; formatting works on a local copy.
        bits = engine();
    }
    char buf[13];
    // Masking keeps the low 48 bits, so %012llx always writes exactly 12 digits; buf holds those
    // and the terminator.
    snprintf(buf, sizeof buf, "%012llx", static_cast<unsigned long long>(bits & 0xffffffffffffULL));
    return buf;
}

// Strips spaces, tabs, CR and LF at both ends, so " sip:a@h \r\n" becomes "sip:a@h". A string of
// only those characters gives an empty string.
std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return std::string();
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

}  // namespace

BridgeConnectorImpl::BridgeConnectorImpl(sip::UserAgent& dum) : dum_(dum) {}

BridgeConnectorImpl::~BridgeConnectorImpl() = default;

void BridgeConnectorImpl::Register(sip::UserAgent* dum) {
    // The old connector is destroyed before a new one is made, so a null dum leaves the process
    // with none.
    Holder().reset();
    if (!dum) return;
    Holder() = std::make_unique<BridgeConnectorImpl>(*dum);
    // The user agent is given a raw pointer, which stays valid until the next Register resets
    // Holder.
    dum->addClientSubscriptionHandler(kEvent, Holder().get());
    dum->addAcceptedNotifyType(pidf::kContentType);
}

void BridgeConnectorImpl::ConnectLine(THolder<ISIPLine> line, const std::string& host, int port,
                                      const TunnelInfo& request) {
    if (Holder()) Holder()->Connect(line, host, port, request);
}

std::string BridgeConnectorImpl::KeyOf(const std::string& host, int port, const TunnelInfo& request) {
    return request.localBridgeName + " " + kServiceUser + "@" + (host.empty() ? "127.0.0.1" : host) + ":" +
           std::to_string(port);
}

std::string BridgeConnectorImpl::RequestBody(const TunnelInfo& request, const std::string& entity,
                                             const std::string& tupleId) {
    pidf::Document doc;
    doc.entity = entity;
    pidf::Tuple tuple;
    tuple.id = tupleId;
    // Only a disconnect says "closed"; query and connect both say "open".
    tuple.basic = request.kind == TunnelInfo::kDisconnect ? "closed" : "open";
    if (!request.remoteAddress.empty())
        tuple.contact = "sip:" + request.remoteBridgeName + "@" + request.remoteAddress + ":" + std::to_string(request.port);
    switch (request.kind) {
    case TunnelInfo::kQuery: tuple.note = "query"; break;
    case TunnelInfo::kConnect: tuple.note = "connect"; break;
    case TunnelInfo::kDisconnect: tuple.note = "disconnect"; break;
    default: break;
    }
    doc.tuples.push_back(tuple);
    return pidf::WriteDocument(doc);
}

BridgeConnectorImpl::NotifyBody BridgeConnectorImpl::ReadNotifyBody(const std::string& body, TunnelInfo& info) {
    pidf::Document doc;
    std::string error;
    if (!pidf::ReadDocument(body, doc, &error)) {
        platform::Log(1, "* tunnel state refused() %s\n", error.c_str());
        return NotifyBody::Unreadable;
    }
    if (doc.tuples.empty()) return NotifyBody::NoTuple;
    const pidf::Tuple& first = doc.tuples.front();
    // Any readable document with a tuple means the service answered, so it is marked running.
    info.svcRunning = 1;
    info.connected = first.basic == "open" ? 1 : 0;
    sip::Uri contact;
    std::string text = Trim(first.contact.value_or(std::string()));
    // The address and port change only when the trimmed contact parses as a URI with a host.
    if (!text.empty() && sip::ParseUri(text, contact) && !contact.host.empty()) {
        info.remoteAddress = contact.host;
        info.port = static_cast<uint16_t>(contact.port);
    }
    return NotifyBody::Read;
}

void BridgeConnectorImpl::Connect(THolder<ISIPLine> line, const std::string& hostArg, int port,
                                  const TunnelInfo& request) {
    // No request is sent for an empty line or once the user agent is shut down.
    if (line.IsEmpty() || dum_.IsShutDown()) return;
    std::string host = hostArg.empty() ? "127.0.0.1" : hostArg;
    std::string key = KeyOf(host, port, request);

    // The record a later request replaces: its subscription ends quietly and
    // its state flags carry over to the new record.
    TunnelInfo info;
    auto found = records_.find(key);
    if (found != records_.end()) {
        // The cast is null when the old dialog set is gone or is no tunnel record. The map entry
        // is erased either way.
        if (auto* old = dynamic_cast<CBCAppDlgSet*>(dum_.find(found->second))) {
            info = old->info;
            sip::ClientSubscriptionHandle h;
            h.ua = &dum_;
            h.id = old->getId();
            dum_.endSubscription(h);
        }
        records_.erase(found);
    }
    // The request's fields replace the carried-over ones. Service and connection state start as
    // unknown (-1) until a NOTIFY tells otherwise.
    info.AssignRequest(request);
    info.svcRunning = -1;
    info.connected = -1;

    // The user agent owns the record from construction; end() below is how it is let go.
    auto* record = new CBCAppDlgSet(dum_, line, key, info);
    sip::SharedUserProfile profile = record->getUserProfile();
    // The profile is null when the record was made with an empty line, so nothing is sent.
    if (!profile) {
        record->end();
        return;
    }
    sip::NameAddr target;
    target.displayName = request.localBridgeName;
    target.uri.user = kServiceUser;
    target.uri.host = host;
    target.uri.port = port;
    // Straight to the service, whatever proxy the line uses.
    profile->unsetOutboundProxy();
    profile->setDigestCredential(kServiceRealm, request.localBridgeName, request.password);

    sip::Contents body;
    body.type = pidf::kContentType;
    body.body = RequestBody(request, target.uri.ToString(), NewTupleId());
    // The map names the new dialog set before the SUBSCRIBE goes out; onTerminated erases the
    // entry only while it still names it.
    records_[key] = record->getId();
    dum_.makeSubscription(record, target, kEvent, kExpires, pidf::kContentType, body, false);
    platform::Log(1, "* tunnel request() kind %d to %s\n", request.kind, target.uri.ToString().c_str());
}

CBCAppDlgSet* BridgeConnectorImpl::RecordOf(const sip::ClientSubscriptionHandle& h) const {
    // Null when the handle's dialog set is gone or belongs to another kind of subscription. get()
    // is valid on the stack thread, where these handlers run.
    return dynamic_cast<CBCAppDlgSet*>(h.get());
}

void BridgeConnectorImpl::onNewSubscription(sip::ClientSubscriptionHandle h, const sip::Message&) {
    if (CBCAppDlgSet* record = RecordOf(h)) record->subscription = h;
}

void BridgeConnectorImpl::onUpdatePending(sip::ClientSubscriptionHandle h, const sip::Message& notify, bool) {
    // All three update kinds are handled alike; out-of-order is not looked at.
    onUpdate(h, notify);
}

void BridgeConnectorImpl::onUpdateActive(sip::ClientSubscriptionHandle h, const sip::Message& notify, bool) {
    onUpdate(h, notify);
}

void BridgeConnectorImpl::onUpdateExtension(sip::ClientSubscriptionHandle h, const sip::Message& notify, bool) {
    onUpdate(h, notify);
}

void BridgeConnectorImpl::onUpdate(sip::ClientSubscriptionHandle h, const sip::Message& notify) {
    CBCAppDlgSet* record = RecordOf(h);
    // Only NOTIFYs with a PIDF body count; others leave the record as it was.
    if (!record || !notify.HasBody() || notify.contentType != pidf::kContentType) return;
    // The record's info is updated even when no line is left to report it to.
    if (ReadNotifyBody(notify.body, record->info) != NotifyBody::Read) return;
    if (record->GetLine().IsEmpty()) return;
    THolder<ILine> line = record->GetLine()->GetLine();
    THolder<ILineListener> listener = line.IsEmpty() ? THolder<ILineListener>() : line->GetLineListener();
    if (!listener.IsEmpty()) listener->tunnel_info(record->info);
}

int BridgeConnectorImpl::onRequestRetry(sip::ClientSubscriptionHandle, int retrySeconds, const sip::Message&) {
    // The retry delay is left to SubscriptionRetry.
    return SubscriptionRetry::Seconds(retrySeconds);
}

void BridgeConnectorImpl::onTerminated(sip::ClientSubscriptionHandle h, const sip::Message*) {
    CBCAppDlgSet* record = RecordOf(h);
    if (!record) return;
    // The state is unknown again, and that is what expired reports.
    record->info.svcRunning = -1;
    record->info.connected = -1;
    // Only the subscription currently serving its key leaves the map.
    auto it = records_.find(record->GetKey());
    // After Connect replaced record A with record B under the same key, A's termination finds B's
    // id and leaves the entry alone.
    if (it != records_.end() && it->second == record->getId()) records_.erase(it);
    platform::Log(1, "* tunnel subscription expired()\n");
    if (record->GetLine().IsEmpty()) return;
    THolder<ILine> line = record->GetLine()->GetLine();
    THolder<ILineListener> listener = line.IsEmpty() ? THolder<ILineListener>() : line->GetLineListener();
    if (!listener.IsEmpty()) listener->expired(record->info);
}

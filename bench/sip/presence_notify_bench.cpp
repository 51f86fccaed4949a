// A presence NOTIFY as a large phone system sends it (5,000 tuples, about
// 1.6 MB): the SIP message parsed, its PIDF document read and every tuple
// delivered to a line listener as a presenceUpdate, then presenceUpdateDone.
#include <benchmark/benchmark.h>

#include <string>

#include "engine/mtobjects/ILineListener.h"
#include "engine/mtobjects/THolder.h"
#include "engine/sip/PresenceTuple.h"
#include "engine/sip/SipMessage.h"
#include "platform/pidf/PidfReader.h"

namespace {

// Counts what the presence path delivers; every other listener callback is an empty override, and
// the two STUN callbacks return 0.
class CountingListener : public ILineListener {
public:
    bool IsValidImpl() const override { return true; }
    void registered(MTObjects::THolder<ILine>) override {}
    void unregistered(MTObjects::THolder<ILine>, int) override {}
    void registrationContacts(MTObjects::THolder<ILine>, bool) override {}
    void newCall(MTObjects::THolder<ILine>, MTObjects::THolder<ICall>) override {}
    void presenceUpdate(const PresenceInfo& info) override {
        ++updates;
        // Sums the sizes of each update's id and attributes, so every delivered update has its
        // fields read.
        bytes += info.id.size() + info.attributes.size();
    }
    void presenceUpdateDone() override { ++done; }
    void expired(const TunnelInfo&) override {}
    void expired(const char*) override {}
    void message_waiting(int, int) override {}
    void makeCallRequest(const char*, const char*) override {}
    void tunnel_info(const TunnelInfo&) override {}
    int stunCheckResult(MTObjects::THolder<ILine>, const char*, int) override { return 0; }
    int stunCheckFailed(MTObjects::THolder<ILine>) override { return 0; }
    long updates = 0;
    long done = 0;
    size_t bytes = 0;
};

// Builds one NOTIFY request whose PIDF body has `tuples` tuples, with directory numbers starting
// at 1000.
std::string MakeNotify(int tuples) {
    std::string body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<presence xmlns=\"urn:ietf:params:xml:ns:pidf\" entity=\"sip:%23any-dn%23@pbx.example\">\n";
    for (int i = 0; i < tuples; ++i) {
        std::string dn = std::to_string(1000 + i);
        // Every third tuple (i = 0, 3, 6, …) describes a call: for example, i = 0 gives id Cn1000,
        // action talking, other-dn 305 and the call and po attributes. Other tuples, such as i =
        // 1, give Dn1001, idle and away 1.
        bool call = i % 3 == 0;
        body += "<tuple id=\"" + std::string(call ? "Cn" : "Dn") + dn + "\" dn=\"" + dn + "\" type=\"extn\" action=\"" +
                (call ? "talking" : "idle") + "\" other-dn=\"" + (call ? "305" : "") + "\" away=\"" +
                std::to_string(i % 4) + "\"" + (call ? " call=\"" + dn + "\" po=\"\"" : "") +
                "><status><basic>open</basic></status><contact>sip:" + dn +
                "@pbx.example</contact><note>Extension " + dn + " &amp; Co</note><timestamp>17000" + dn +
                "</timestamp></tuple>\n";
    }
    body += "</presence>\n";
    // Content-Length is taken from the finished body, so it must be computed after the closing
    // presence tag has been appended.
    return "NOTIFY sip:100@127.0.0.1:5060 SIP/2.0\r\n"
           "Via: SIP/2.0/TCP 127.0.0.1:5070;branch=z9hG4bKbench\r\n"
           "From: <sip:%23any-dn%23@pbx.example>;tag=srv\r\nTo: <sip:100@pbx.example>;tag=ua\r\n"
           "Call-ID: bench-1\r\nCSeq: 7 NOTIFY\r\nMax-Forwards: 70\r\nEvent: presence\r\n"
           "Subscription-State: active;expires=120\r\nContent-Type: application/pidf+xml\r\n"
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

void BM_PresenceNotifyToEvents(benchmark::State& state) {
    const int tuples = static_cast<int>(state.range(0));
    const std::string raw = MakeNotify(tuples);
    // The listener outlives the loop, so its counters add up over all iterations.
    MTObjects::THolder<CountingListener> listener(new CountingListener);
    for (auto _ : state) {
        sip::Message notify;
        if (!sip::ParseRawMessage(raw.data(), raw.size(), notify)) {
            state.SkipWithError("NOTIFY did not parse");
            break;
        }
        pidf::Document doc;
        // Only a body whose content type equals pidf::kContentType is read as a document.
        if (notify.contentType != pidf::kContentType || !pidf::ReadDocument(notify.body, doc)) {
            state.SkipWithError("document did not read");
            break;
        }
        sip::ReportPresence(doc, notify.cseq, *listener);
    }
    // A full iteration delivers `tuples` updates and one done. With 5000 tuples and 12 iterations,
    // updates must be 60000 and done 12; any other count marks the run as failed.
    if (listener->updates != static_cast<long>(tuples) * listener->done) state.SkipWithError("events lost");
    state.counters["tuples"] = tuples;
    state.counters["bytes"] = static_cast<double>(raw.size());
    // The items rate comes out as tuples handled per second.
    state.SetItemsProcessed(state.iterations() * tuples);
}
// The argument 5000 reaches the benchmark as state.range(0).
BENCHMARK(BM_PresenceNotifyToEvents)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

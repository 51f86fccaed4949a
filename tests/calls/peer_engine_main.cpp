// A second softphone engine for the call tests, in its own process (the SIP
// stack is one per process). It answers every incoming call, optionally makes
// one call itself, and prints each call event with the call's state, one per
// line, until it is stopped or its time is up.
//
//   calls_peer_engine PORT USER SECONDS [call TARGET [REPLACES]]
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "CallTestSupport.h"

namespace {

// Set from the SIGTERM handler and polled by main's wait loop.
std::atomic<bool> gStop{false};

void OnSignal(int) { gStop = true; }

// Each callback prints one line of the form "event NAME STATE" and flushes it. A ringing call is
// also accepted at once.
class PrintingListener : public calls::TraceListener {
public:
    void ringing(MTObjects::THolder<ICall> c) override {
        // The base listener is called first; it keeps hold of the ringing call, which main later
        // releases through Clear.
        calls::TraceListener::ringing(c);
        Print("ringing", c);
        if (!c->Accept()) std::fprintf(stderr, "accept refused\n");
    }
    void dialing(MTObjects::THolder<ICall> c) override { Print("dialing", c); }
    void established(MTObjects::THolder<ICall> c) override { Print("established", c); }
    void hold(MTObjects::THolder<ICall> c) override { Print("hold", c); }
    void held(MTObjects::THolder<ICall> c) override { Print("held", c); }
    void ended(MTObjects::THolder<ICall> c) override { Print("ended", c); }
    void dtmfReceived(MTObjects::THolder<ICall> c, int method, int event, int) override {
        Print("dtmf " + std::to_string(method) + " " + std::to_string(event), c);
    }
    // The last text argument is not printed; only the kind and the status are.
    void RequestFailed(MTObjects::THolder<ICall> c, int kind, int status, const char*) override {
        Print("failed " + std::to_string(kind) + " " + std::to_string(status), c);
    }

private:
    static void Print(const std::string& e, const MTObjects::THolder<ICall>& c) {
        // An empty holder prints state -1.
        std::printf("event %s %d\n", e.c_str(), c.IsEmpty() ? -1 : c->GetState());
        std::fflush(stdout);
    }
};

}  // namespace

int main(int argc, char** argv) {
    // Exit codes: 2 for bad usage, 3 when no free RTP ports were found, 4 when the SIP stack
    // cannot be created.
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s PORT USER SECONDS [call TARGET [REPLACES]]\n", argv[0]);
        return 2;
    }
    int port = std::atoi(argv[1]);
    std::string user = argv[2];
    int seconds = std::atoi(argv[3]);
    signal(SIGTERM, OnSignal);

    // The RTP ports and threads are set up before the stack is created, and the engine hooks are
    // installed after it.
    if (calls::UseFreeRtpPorts(16) == 0) return 3;
    RTPReceiver::Instance().StartThreads();
    RTPSender::Instance().StartThread();
    if (!Stack::CreateOn("127.0.0.1", port, false)) return 4;
    CallImpl::InstallEngineHooks();

    auto* printing = new PrintingListener;
    MTObjects::THolder<ICallListener> listener(printing);
    MTObjects::THolder<ILine> line = IBizCallFactory::Instance()->CreateLine(nullptr, listener);
    LineSettings s;
    s.user_ = user;
    s.displayName_ = "Peer " + user;
    s.domain_ = "127.0.0.1:" + std::to_string(port);
    s.codecs = {"PCMU"};
    line->SetSettings(s);
    MTObjects::THolder<ISIPLine> sipLine(dynamic_cast<ISIPLine*>(line.Get()));
    std::string contact = user + "@127.0.0.1:" + std::to_string(port);
    sipLine->SetRegisteredContact(contact);
    ISHandler::Instance().AddLineRoute(contact, sipLine);
    std::printf("ready\n");
    std::fflush(stdout);

    MTObjects::THolder<ICall> call;
    // argv[5] is the target; a seventh argument makes the call carry it as Replaces.
    if (argc >= 6 && std::string(argv[4]) == "call") {
        call = argc >= 7 ? line->MakeCallWithReplaces(argv[5], argv[6], nullptr) : line->MakeCall(argv[5], nullptr);
    }
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!gStop && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!call.IsNull() && !call->Hangup()) std::fprintf(stderr, "hangup refused\n");
    // Leaves 200 ms after the hangup before the call is released and the stack shut down.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    call.Reset();
    Stack::Shutdown();
    printing->Clear();  // it keeps the ringing calls, which keep the listener
    ISHandler::Instance().Clear();
    // The RTP threads are stopped last, in reverse of the order they were started.
    RTPReceiver::Instance().StopThreads();
    RTPSender::Instance().StopThread();
    return 0;
}

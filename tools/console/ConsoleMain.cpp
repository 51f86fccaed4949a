// Console driver of the call engine, for end-to-end tests: one line with
// in-memory sound, commands on standard input, one output line per event.
//
//   tevra_console --user alice --password p --domain 127.0.0.1:5080 --sip-port 5071
//                 --rtp-ports 30000-30019 --codecs PCMU --tone 600 --output heard.wav
//
// Output: "ready sip=PORT", then line and call events ("registered at=MS",
// "established 1 state=Connected at=MS",
// "dtmf 1 rfc2833 5 200 state=Connected at=MS", ...)
// and a reply to each command ("ok COMMAND [ID]" or "error COMMAND REASON").
// "tunnel connect 127.0.0.1 5060 Office secret Far 10.0.0.2 4000" asks the
// tunnel service at 127.0.0.1:5060 to connect its bridge Office; each state
// it reports is a line "tunnelinfo connected=N running=N remote=HOST:PORT".
// With --output FILE, each call's own speaker goes to FILE.ID as the call
// ends ("recorded ID from=MS at=MS", just before its "ended" line; from= is
// where on the timeline the file begins), and the mix of all to FILE at quit.
#include <csignal>
#include <cstdio>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "engine/media/IContentHandlerFactory.h"
#include "engine/media/ISoundCaptureImpl.h"
#include "engine/media/ISoundPlayerImpl.h"
#include "engine/media/RTPEngine.h"
#include "engine/mtobjects/IBizCallFactory.h"
#include "engine/mtobjects/TunnelInfo.h"
#include "engine/sip/ILine.h"
#include "engine/sip/ISHandler.h"
#include "engine/sip/Stack.h"
#include "engine/sip/UserAgent.h"
#include "tools/console/CallObjectWiring.h"
#include "tools/console/ClockedAudio.h"
#include "tools/console/ConsoleListeners.h"
#include "tools/console/ConsoleOptions.h"
#include "tools/console/ConsoleOutput.h"
#include "tools/console/WavFiles.h"

using MTObjects::THolder;

namespace {

class ConsoleGlobals final : public IGlobals {
public:
    explicit ConsoleGlobals(const console::ConsoleOptions& o) : options_(o) {}
    bool IsValidImpl() const override { return true; }
    std::string getStunServer() override { return std::string(); }
    int getSipPort() override { return options_.sipPort; }
    int getFirstRtpPort() override { return options_.firstRtpPort; }
    int getLastRtpPort() override { return options_.lastRtpPort; }

private:
    console::ConsoleOptions options_;
};

// Every call gets its own streams on the driver's two in-memory devices.
// Where recordings are kept, the speaker stream of each player is
// remembered until its call's recording is taken, so a call's own recording
// can be found from its player.
class ConsoleContentHandlers final : public IContentHandlerFactory {
public:
    ConsoleContentHandlers(console::ClockedAudio& audio, bool remember) : audio_(audio), remember_(remember) {}
    bool IsValidImpl() const override { return true; }
    void CreateContentHandlers(THolder<ISoundCapture>& capture, THolder<ISoundPlayer>& player, CallInfo) override {
        THolder<ISoundCapture> c = ISoundCaptureImpl::Create(audio_.CaptureDevice());
        if (!c.IsEmpty()) capture = c;
        if (!remember_) {
            player = ISoundPlayerImpl::CreateOn(audio_.PlaybackDevice());
            return;
        }
        std::lock_guard<std::mutex> guard(lock_);
        int before = audio_.LastStream();
        player = ISoundPlayerImpl::CreateOn(audio_.PlaybackDevice());
        int stream = audio_.LastStream();
        if (!player.IsNull() && stream != before) streams_[player.Get()] = stream;
    }
    // The speaker stream of a player made here, forgotten as it is taken; 0 when unknown.
    int TakeStreamOf(const ISoundPlayer* player) {
        std::lock_guard<std::mutex> guard(lock_);
        auto it = streams_.find(player);
        if (it == streams_.end()) return 0;
        const int stream = it->second;
        streams_.erase(it);
        return stream;
    }

private:
    console::ClockedAudio& audio_;
    const bool remember_;
    std::mutex lock_;
    std::map<const ISoundPlayer*, int> streams_;
};

class Driver {
public:
    Driver(const console::ConsoleOptions& options, console::ClockedAudio& audio) : options_(options), audio_(audio) {}

    bool Start() {
        auto position = [this] { return static_cast<long long>(audio_.PositionMs()); };
        lineListener_ = THolder<ILineListener>(new console::ConsoleLineListener(book_, position));
        callListener_ = THolder<ICallListener>(new console::ConsoleCallListener(
            book_, position, options_.levels, [this](int id, const THolder<ICall>& call) { SaveSpeaker(id, call); }));
        line_ = IBizCallFactory::Instance()->CreateLine(lineListener_, callListener_);
        if (line_.IsEmpty()) return false;
        LineSettings s;
        s.user_ = options_.user;
        s.authUser_ = options_.authUser;
        s.authPassword_ = options_.password;
        s.domain_ = options_.domain;
        s.proxyAddr_ = options_.proxy;
        s.displayName_ = options_.displayName;
        s.maxRegistrationTime_ = options_.expires;
        s.codecs = options_.codecs;
        s.dtmfType_ = options_.dtmfMethods;
        s.useLocalIP_ = true;
        line_->SetSettings(s);
        handlers_ = THolder<ConsoleContentHandlers>(new ConsoleContentHandlers(audio_, !options_.outputWav.empty()));
        line_->SetContentHandlerFactory(THolder<IContentHandlerFactory>(handlers_.Get()));
        return true;
    }

    // Writes what the call's own speaker played to FILE.ID, once per call.
    void SaveSpeaker(int id, const THolder<ICall>& call) {
        if (options_.outputWav.empty() || id <= 0 || handlers_.IsEmpty()) return;
        {
            std::lock_guard<std::mutex> guard(savedLock_);
            if (!saved_.insert(id).second) return;
        }
        std::vector<int16_t> samples;
        int64_t startMs = 0;
        int stream = handlers_->TakeStreamOf(console::SpeakerOf(call).Get());
        if (stream > 0) audio_.StreamRecording(stream, samples, startMs);
        std::string path = options_.outputWav + "." + std::to_string(id);
        std::string error;
        if (!console::WriteWav(path, samples, error)) std::fprintf(stderr, "%s\n", error.c_str());
        console::PrintLine("recorded " + std::to_string(id) + " from=" + std::to_string(startMs) +
                           " at=" + std::to_string(audio_.PositionMs()));
    }

    // "tunnel query|connect|disconnect SERVICE_HOST SERVICE_PORT BRIDGE PASSWORD
    // [REMOTE_BRIDGE REMOTE_HOST REMOTE_PORT]": a request to the tunnel service's
    // bridge; its answers come as "tunnelinfo" and "expired tunnel" lines.
    bool Tunnel(std::istringstream& in) {
        std::string kind, host, servicePort, remotePort, extra;
        TunnelInfo info;
        in >> kind >> host >> servicePort >> info.localBridgeName >> info.password;
        in >> info.remoteBridgeName >> info.remoteAddress >> remotePort >> extra;
        if (!extra.empty()) return Reply("tunnel", false, "too many arguments");
        if (kind == "query") info.kind = TunnelInfo::kQuery;
        else if (kind == "connect") info.kind = TunnelInfo::kConnect;
        else if (kind == "disconnect") info.kind = TunnelInfo::kDisconnect;
        else return Reply("tunnel", false, "unknown request");
        int port = 0, remote = 0;
        if (!ToPort(servicePort, port) || info.password.empty() || (!remotePort.empty() && !ToPort(remotePort, remote)))
            return Reply("tunnel", false, "bad argument");
        info.port = static_cast<uint16_t>(remote);
        line_->ConnectTunnel(info, port, host.c_str());
        return Reply("tunnel", true, "");
    }

    // False once the driver should end.
    bool Handle(const std::string& text) {
        std::istringstream in(text);
        std::string command, argument, extra;
        in >> command;
        if (command == "tunnel") return Tunnel(in);
        in >> argument >> extra;
        if (command.empty()) return true;
        if (!extra.empty()) return Reply(command, false, "too many arguments");
        if (command == "quit") return false;
        if (command == "register") return Reply(command, line_->Register(), "refused");
        if (command == "unregister") return Reply(command, line_->Unregister(), "refused");
        if (command == "call") {
            if (argument.empty()) return Reply(command, false, "missing URI");
            THolder<ICall> call = line_->MakeCall(argument.c_str(), callListener_);
            if (call.IsEmpty()) return Reply(command, false, "refused");
            console::PrintLine("ok call " + std::to_string(book_.Add(call)));
            return true;
        }
        bool needsArgument = command == "dtmf" || command == "transfer";
        if (needsArgument == argument.empty()) return Reply(command, false, needsArgument ? "missing argument" : "unexpected argument");
        THolder<ICall> call = book_.Current();
        if (command == "accept" || command == "hangup" || command == "hold" || command == "unhold" ||
            command == "dtmf" || command == "transfer") {
            if (call.IsEmpty()) return Reply(command, false, "no call");
        }
        if (command == "accept") return Reply(command, call->Accept(), "refused");
        if (command == "hangup") return Reply(command, call->Hangup(), "refused");
        if (command == "hold") return Reply(command, call->Hold(), "refused");
        if (command == "unhold") return Reply(command, call->Unhold(), "refused");
        if (command == "transfer") return Reply(command, call->BlindTransfer(argument.c_str()), "refused");
        if (command == "dtmf") {
            for (char digit : argument)
                if (console::DtmfEvent(digit) < 0) return Reply(command, false, "bad digit");
            bool ok = true;
            for (char digit : argument)
                ok = call->SendDTMF(console::DtmfEvent(digit), options_.dtmfDurationMs, options_.dtmfMethods) && ok;
            return Reply(command, ok, "refused");
        }
        return Reply(command, false, "unknown command");
    }

    void Stop() {
        bool hungUp = false;
        for (THolder<ICall>& call : book_.All()) {
            if (call.IsEmpty() || call->IsHangupRequested()) continue;
            if (call->Hangup()) hungUp = true;
        }
        // Give the BYE and the un-REGISTER a moment on the wire.
        if (hungUp || line_->IsRegistered()) {
            if (line_->IsRegistered() && !line_->Unregister()) std::fprintf(stderr, "the line refused to unregister\n");
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
    }

    void Release() {
        // Calls that never heard of their end (a BYE left unanswered) are saved too.
        std::vector<THolder<ICall>> left = book_.All();
        for (const THolder<ICall>& call : left) SaveSpeaker(book_.IdOf(call), call);
        book_.Clear();
        line_.Reset();
        lineListener_.Reset();
        callListener_.Reset();
        handlers_.Reset();
    }

private:
    static bool ToPort(const std::string& text, int& port) {
        if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return false;
        port = std::stoi(text);
        return port > 0 && port < 65536;
    }

    static bool Reply(const std::string& command, bool ok, const char* reason) {
        console::PrintLine(ok ? "ok " + command : "error " + command + " " + reason);
        return true;
    }

    const console::ConsoleOptions& options_;
    console::ClockedAudio& audio_;
    console::CallBook book_;
    THolder<ILineListener> lineListener_;
    THolder<ICallListener> callListener_;
    THolder<ILine> line_;
    THolder<ConsoleContentHandlers> handlers_;
    std::mutex savedLock_;
    std::set<int> saved_;
};

}  // namespace

int main(int argc, char** argv) {
    console::ConsoleOptions options;
    std::string error;
    bool help = false;
    if (!console::ParseOptions(argc, argv, options, error, help)) {
        if (help) {
            std::fputs(console::Usage(argv[0]).c_str(), stdout);
            return 0;
        }
        std::fprintf(stderr, "%s\n%s", error.c_str(), console::Usage(argv[0]).c_str());
        return 2;
    }
    std::vector<int16_t> input;
    if (!options.inputWav.empty() && !console::ReadSoundFile(options.inputWav, input, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    // A reader that went away ends the driver through a failed write, not a signal.
    std::signal(SIGPIPE, SIG_IGN);

    IBizCallFactory::Instance()->SetGlobals(THolder<IGlobals>(new ConsoleGlobals(options)));
    // Recordings are kept only for the files they go to.
    console::ClockedAudio audio(std::move(input), options.toneHz, !options.outputWav.empty());
    if (!audio.Start() || !RTPEngine::Start()) {
        std::fprintf(stderr, "media engine did not start\n");
        return 3;
    }
    if (options.ringLimitSeconds > 0) sip::UserAgent::SetRingLimit(static_cast<unsigned>(options.ringLimitSeconds) * 1000u);
    if (options.tcpIdleSeconds > 0) sip::UserAgent::SetStreamIdleLimit(static_cast<unsigned>(options.tcpIdleSeconds) * 1000u);
    try {
        Stack::CreateOn(options.bindAddress, options.sipPort, options.sipLog);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "SIP stack did not start: %s\n", e.what());
        RTPEngine::Stop();
        return 3;
    }
    console::InstallCallObject();

    int rc = 0;
    {
        Driver driver(options, audio);
        if (!driver.Start()) {
            std::fprintf(stderr, "no line\n");
            rc = 3;
        } else {
            console::PrintLine("ready sip=" + std::to_string(Stack::Instance()->GetPort()));
            std::string text;
            while (std::getline(std::cin, text))
                if (!driver.Handle(text)) break;
            driver.Stop();
        }
        Stack::Shutdown();
        ISHandler::Instance().Clear();
        console::RemoveCallObject();
        driver.Release();
    }
    RTPEngine::Stop();
    audio.Stop();
    if (!options.outputWav.empty() && !console::WriteWav(options.outputWav, audio.Recording(), error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        rc = rc ? rc : 4;
    }
    console::PrintLine("bye");
    return rc;
}

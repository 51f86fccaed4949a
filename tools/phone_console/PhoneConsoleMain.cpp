// Console driver of the phone engine, for end-to-end tests (never installed):
// the phone engine with the headless window, commands on standard input, and
// every window event and state change as one flushed output line.
//
//   tevra_phone_console --sip-port 5071 --rtp-ports 30000-30019 --tone 600 --record-dir DIR
//   tevra_phone_console ... --sound-devices MIC,PLAYBACK,RING   the machine's sound devices (PortAudio)
//                                                              by id, an empty id the default device
//   tevra_phone_console ... --ring-limit SECONDS   how long an unanswered call may ring
//   tevra_phone_console ... --tcp-idle SECONDS     how long a silent TCP connection stays open
//
// Commands: login SERVER PORT USER PASSWORD | subscribe SERVER PORT USER PASSWORD | call LINE DEST | accept LINE |
// hangup LINE | hold LINE | unhold LINE | dtmf LINE DIGITS | transfer LINE DEST |
// atransfer LINE OTHERLINE | feature CODE | ring LINE | dialtone LINE | stoptone LINE | stats | logout |
// sound MIC,PLAYBACK,RING (device ids as Preferences stores them; "-": the defaults) | quit
// Output: "ready sip=PORT", the window's lines ("status 4 code 0",
// "call line 0 state Connected remote bob", "error 5", ...), "recorded LINE FILE" when
// a call has ended and what its speaker played is written, and a reply to
// each command ("ok COMMAND" or "error COMMAND REASON").
#include <csignal>
#include <future>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/core/DispatcherCallbacks.h"
#include "app/core/EventDispatcher.h"
#include "app/core/HeadlessWindow.h"
#include "app/core/IPhoneGuiEventHandler.h"
#include "app/phone/PhoneEngine.h"
#include "app/phone/PhonePresence.h"
#include "engine/media/IAudioTap.h"
#include "engine/mtobjects/IBizCallFactory.h"
#include "engine/sip/CallImpl.h"
#include "engine/sip/EngineHooks.h"
#include "engine/sip/ISHandler.h"
#include "engine/sip/UserAgent.h"
#include "engine/sip/Stack.h"
#include "platform/Log.h"
#include "tools/console/ClockedAudio.h"
#include "tools/console/ConsoleOptions.h"
#include "tools/console/ConsoleOutput.h"
#include "tools/console/WavFiles.h"

using MTObjects::THolder;

namespace {

struct DriverOptions {
    int sipPort = 5060;
    int firstRtpPort = 42000;
    int lastRtpPort = 42019;
    double toneHz = 0;
    std::string recordDir = ".";
    std::vector<std::string> codecs{"PCMU", "PCMA", "GSM"};
    int dtmfMethods = kDtmfRfc2833;
    // The machine's devices instead of the clocked in-memory ones.
    bool systemSound = false;
    std::string micDevice, playbackDevice, ringDevice;
};

// "MIC,PLAYBACK,RING" device ids, each empty for the default device.
bool SplitDevices(const std::string& value, std::string& mic, std::string& playback, std::string& ring) {
    const size_t first = value.find(',');
    const size_t second = first == std::string::npos ? first : value.find(',', first + 1);
    if (second == std::string::npos) return false;
    mic = value.substr(0, first);
    playback = value.substr(first + 1, second - first - 1);
    ring = value.substr(second + 1);
    return true;
}

bool ParseOptions(int argc, char** argv, DriverOptions& o, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (i + 1 >= argc) {
            error = "missing value of " + name;
            return false;
        }
        const std::string value = argv[++i];
        auto setSeconds = [&value, &error](const char* what, void (*set)(unsigned ms)) {
            const int seconds = std::atoi(value.c_str());
            if (seconds <= 0) {
                error = std::string("bad ") + what + " " + value;
                return false;
            }
            set(static_cast<unsigned>(seconds) * 1000u);
            return true;
        };
        if (name == "--sip-port") {
            o.sipPort = std::atoi(value.c_str());
        } else if (name == "--rtp-ports") {
            if (std::sscanf(value.c_str(), "%d-%d", &o.firstRtpPort, &o.lastRtpPort) != 2) {
                error = "bad port range " + value;
                return false;
            }
        } else if (name == "--tone") {
            o.toneHz = std::atof(value.c_str());
        } else if (name == "--record-dir") {
            o.recordDir = value;
        } else if (name == "--codecs") {
            if (!console::ParseCodecs(value, o.codecs)) {
                error = "bad codecs " + value;
                return false;
            }
        } else if (name == "--dtmf") {
            o.dtmfMethods = console::ParseDtmfMethods(value);
            if (o.dtmfMethods <= 0) {
                error = "bad DTMF methods " + value;
                return false;
            }
        } else if (name == "--ring-limit") {
            // Seconds an unanswered incoming call may ring.
            if (!setSeconds("ring limit", sip::UserAgent::SetRingLimit)) return false;
        } else if (name == "--tcp-idle") {
            if (!setSeconds("TCP idle limit", sip::UserAgent::SetStreamIdleLimit)) return false;
        } else if (name == "--sound-devices") {
            if (!SplitDevices(value, o.micDevice, o.playbackDevice, o.ringDevice)) {
                error = "bad sound devices " + value + " (MIC,PLAYBACK,RING)";
                return false;
            }
            o.systemSound = true;
        } else {
            error = "unknown option " + name;
            return false;
        }
    }
    if (o.sipPort <= 0 || o.sipPort > 65535 || o.firstRtpPort <= 0 || o.lastRtpPort < o.firstRtpPort) {
        error = "bad ports";
        return false;
    }
    return true;
}

// What one call's speaker played: the decoded audio of every packet received.
class SpeakerRecording final : public IAudioTap {
public:
    static constexpr size_t kMaxSamples = 8000 * 60 * 10;  // ten minutes
    bool IsValidImpl() const override { return true; }
    void OnSentAudio(const int16_t*, int) override {}
    void OnReceivedAudio(const int16_t* samples, int count) override {
        std::lock_guard guard(lock_);
        if (count > 0 && samples_.size() + static_cast<size_t>(count) <= kMaxSamples)
            samples_.insert(samples_.end(), samples, samples + count);
    }
    std::vector<int16_t> Take() {
        std::lock_guard guard(lock_);
        return std::move(samples_);
    }

private:
    std::mutex lock_;
    std::vector<int16_t> samples_;
};

// The headless window, which also taps each call that reaches a line and
// writes what it heard once that call has ended.
class DriverWindow final : public HeadlessWindow {
public:
    DriverWindow(DriverOptions& options, PhoneEngine*& engine, HeadlessWindow::Options windowOptions)
        : HeadlessWindow(std::move(windowOptions)), options_(options), engine_(engine) {}

    void OnCallStateChanged(ICallItem* item) override {
        HeadlessWindow::OnCallStateChanged(item);
        if (!item || !engine_) return;
        const int line = item->GetLine();
        THolder<ICall> call = engine_->GetCall(line);
        if (call.IsEmpty()) return;
        const int state = item->GetState();
        std::lock_guard guard(lock_);
        auto it = calls_.find(call.Get());
        if (it == calls_.end()) {
            if (state == kWindowCallNone || state == kWindowCallEnded || state == kWindowCallEndedLocally) return;
            Tapped tapped{call, THolder<SpeakerRecording>(new SpeakerRecording), ++recordings_};
            call->SetAudioTap(THolder<IAudioTap>(tapped.tap.Get()));
            calls_.emplace(call.Get(), std::move(tapped));
            return;
        }
        if (state == kWindowCallNone || state == kWindowCallEnded || state == kWindowCallEndedLocally) {
            Write(line, it->second);
            calls_.erase(it);
        }
    }

    // Whatever is still open at the end.
    void WriteAll() {
        std::lock_guard guard(lock_);
        for (auto& [key, tapped] : calls_) Write(-1, tapped);
        calls_.clear();
    }

private:
    struct Tapped {
        THolder<ICall> call;
        THolder<SpeakerRecording> tap;
        int number;
    };

    void Write(int line, Tapped& tapped) {
        tapped.call->SetAudioTap(THolder<IAudioTap>());
        const std::string path = options_.recordDir + "/call-" + std::to_string(tapped.number) + ".wav";
        std::string error;
        if (console::WriteWav(path, tapped.tap->Take(), error))
            console::PrintLine("recorded " + std::to_string(line) + " " + path);
        else
            console::PrintLine("error record " + error);
    }

    DriverOptions& options_;
    PhoneEngine*& engine_;
    std::mutex lock_;
    std::map<ICall*, Tapped> calls_;
    int recordings_ = 0;
};

bool ParseLine(const std::string& text, int& line) {
    if (text.size() != 1 || text[0] < '0' || text[0] > '2') return false;
    line = text[0] - '0';
    return true;
}

void Reply(const std::string& command, bool ok, const char* reason) {
    console::PrintLine(ok ? "ok " + command : "error " + command + " " + reason);
}

// The login a "COMMAND SERVER PORT USER PASSWORD" line names.
LoginParams LoginFromWords(const std::vector<std::string>& w) {
    LoginParams login;
    login.server = w[1];
    login.port = std::atoi(w[2].c_str());
    login.user = w[3];
    login.password = w[4];
    login.useLocalIP = true;
    return login;
}

// One command; false once the driver should end.
bool Handle(PhoneEngine& engine, const std::string& text) {
    IPhoneGuiEventHandler& events = engine.GetGuiEvents();
    std::istringstream in(text);
    std::vector<std::string> w;
    for (std::string word; in >> word;) w.push_back(word);
    if (w.empty()) return true;
    const std::string& command = w[0];
    if (command == "quit") return false;
    if (command == "login") {
        if (w.size() != 5) return Reply(command, false, "usage: login SERVER PORT USER PASSWORD"), true;
        LoginParams login = LoginFromWords(w);
        events.preLogin(login);
        events.postLogin(login);
        return Reply(command, true, ""), true;
    }
    if (command == "subscribe") {
        // A presence-only login, as the desk-phone mode makes it.
        if (w.size() != 5) return Reply(command, false, "usage: subscribe SERVER PORT USER PASSWORD"), true;
        LoginParams login = LoginFromWords(w);
        events.DoSubscribe(login);
        return Reply(command, true, ""), true;
    }
    if (command == "stats") {
        const FactoryStatistics st = IBizCallFactory::Instance()->GetStatistics();
        console::PrintLine("stats calls_alive=" + std::to_string(st.callsAlive) + " calls_created=" +
                           std::to_string(st.callsCreated) + " lines_alive=" + std::to_string(st.linesAlive));
        return true;
    }
    if (command == "logout") return events.Logout(), Reply(command, true, ""), true;
    if (command == "sound") {
        // As Preferences does after the user chose other devices.
        std::string mic, playback, ring;
        if (w.size() != 2 || !SplitDevices(w[1] == "-" ? ",," : w[1], mic, playback, ring))
            return Reply(command, false, "usage: sound MIC,PLAYBACK,RING"), true;
        engine.initializeSound(mic, playback, ring);
        return Reply(command, true, ""), true;
    }
    if (command == "feature") {
        if (w.size() != 2) return Reply(command, false, "usage: feature CODE"), true;
        engine.makeBackOfficeCall(w[1].c_str());
        return Reply(command, true, ""), true;
    }
    int line = -1;
    if (w.size() < 2 || !ParseLine(w[1], line)) return Reply(command, false, "bad line"), true;
    if (command == "call" && w.size() == 3) return Reply(command, events.MakeCall(line, w[2].c_str()), "refused"), true;
    if (command == "accept" && w.size() == 2) return events.AcceptCall(line), Reply(command, true, ""), true;
    if (command == "ring" && w.size() == 2) return events.DoPlayRinging(line), Reply(command, true, ""), true;
    if (command == "dialtone" && w.size() == 2) return events.DoPlayDialtone(line), Reply(command, true, ""), true;
    if (command == "stoptone" && w.size() == 2) return events.DoStopPlaying(line), Reply(command, true, ""), true;
    if (command == "hangup" && w.size() == 2) return events.HangUp(line), Reply(command, true, ""), true;
    if (command == "hold" && w.size() == 2) return Reply(command, events.HoldCall(line, true), "refused"), true;
    if (command == "unhold" && w.size() == 2) return Reply(command, events.HoldCall(line, false), "refused"), true;
    if (command == "transfer" && w.size() == 3) return events.BlindTransfer(line, w[2].c_str()), Reply(command, true, ""), true;
    if (command == "atransfer" && w.size() == 3) {
        int other = -1;
        if (!ParseLine(w[2], other)) return Reply(command, false, "bad line"), true;
        return events.AttendedTransfer(line, other), Reply(command, true, ""), true;
    }
    if (command == "dtmf" && w.size() == 3) {
        for (char digit : w[2]) {
            const int event = console::DtmfEvent(digit);
            if (event < 0) return Reply(command, false, "bad digit"), true;
            events.SendDtmf(line, event);
        }
        return Reply(command, true, ""), true;
    }
    return Reply(command, false, "unknown command"), true;
}

}  // namespace

int main(int argc, char** argv) {
    DriverOptions options;
    std::string error;
    if (!ParseOptions(argc, argv, options, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    // The engine's log lines go to standard error, which the tests keep.
    platform::SetLogSink([](int level, const std::string& line) {
        if (level <= 2) std::fputs(line.c_str(), stderr);
    });
    console::ClockedAudio audio(std::vector<int16_t>(), options.toneHz);
    if (!audio.Start()) {
        std::fprintf(stderr, "sound did not start\n");
        return 3;
    }

    PhoneEngine* engine = nullptr;
    HeadlessWindow::Options windowOptions;
    windowOptions.announce = [](const std::string& line) { console::PrintLine(line); };
    std::promise<bool> startedPromise;
    std::future<bool> startedFuture = startedPromise.get_future();
    windowOptions.onStart = [&] {
        bool started;
        started = engine->Initialize(options.sipPort, options.firstRtpPort, options.lastRtpPort, "", 60, 60);
        engine->initializeSound(options.micDevice, options.playbackDevice, options.ringDevice);
        engine->setCodecs(options.codecs);
        engine->setDtmfOptions(options.dtmfMethods & kDtmfRfc2833, options.dtmfMethods & kDtmfInBand,
                               options.dtmfMethods & kDtmfSipInfo, 101);
        // The lists as the desk-phone mode shows them: whatever the registration.
        CPhonePresence::inst().SetSettingsSource([] { return PresenceViewSettings{false, 1}; });
        engine->setPresenceCollector(&CPhonePresence::inst());
        console::PrintLine(started ? "ready sip=" + std::to_string(options.sipPort) : "error start");
        startedPromise.set_value(started);
    };
    DriverWindow window(options, engine, windowOptions);

    PhoneEngineMachinery machinery = PhoneEngineMachinery::Default();
    machinery.findGui = [&window] { return static_cast<IPhoneGui*>(&window); };
    machinery.startStack = [](bool sipLogging) {
        if (!GetEngineHooks().createCall) CallImpl::InstallEngineHooks();
        Stack::CreateOn("127.0.0.1", IBizCallFactory::Instance()->GetGlobals()->getSipPort(), sipLogging);
    };
    if (!options.systemSound) {
        machinery.openDevice = [&audio](platform::SoundDirection direction, const std::string&) {
            return direction == platform::SoundDirection::Capture ? audio.CaptureDevice() : audio.PlaybackDevice();
        };
    }
    // Like the product's engine, this one lives until the process ends: the
    // call factory, lines and calls keep it as their listener until then.
    static PhoneEngine* const driverEngineObject = new PhoneEngine(machinery);
    PhoneEngine& driverEngine = *driverEngineObject;
    engine = &driverEngine;

    CEventDispatcher dispatcher;
    SetEventDispatcher(&dispatcher);
    SetDispatcherHooks({[] {
                            CPhonePresence::inst().RefreshLists();
                            std::string list;
                            for (const auto& [key, id] : CPhonePresence::inst().GetDisplayList())
                                list += " " + key + "=" + id;
                            console::PrintLine("presence list" + list);
                        },
                        [] { CPhonePresence::inst().Reset(); },
                        PhoneEngine::StopSteps()});

    std::thread windowThread([&window] { window.RunModal(); });
    // Commands only once the engine is up.
    const bool started = startedFuture.get();
    std::string text;
    while (started && std::getline(std::cin, text))
        if (!Handle(driverEngine, text)) break;
    // The window's exit: the engine stops and the dispatcher closes the window.
    driverEngine.GetGuiEvents().Shutdown();
    windowThread.join();
    dispatcher.Stop();
    SetEventDispatcher(nullptr);
    window.WriteAll();
    ISHandler::Instance().Clear();
    SetEngineHooks(EngineHooks());
    audio.Stop();
    console::PrintLine("bye");
    return started ? 0 : 3;
}

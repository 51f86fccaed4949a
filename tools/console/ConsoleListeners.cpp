/*
 * Turns the engine's line and call events into single output lines and keeps the call book that
 * numbers calls. Both listeners share one CallBook by reference and a position source, so every
 * printed line ends with "at=" and the current position. The call listener finds or adds a call's
 * number on every event. When a call ends, it runs the end hook, prints, and only then drops the
 * call from the book. Text that comes from the peer goes through OneLine before it is printed.
 */
#include "tools/console/ConsoleListeners.h"

#include "engine/sip/ILine.h"
#include "tools/console/ConsoleOutput.h"

using MTObjects::THolder;

namespace console {

// A null pointer gives an empty string. Every byte below space, and DEL, becomes '?', so "a\nb"
// prints as "a?b" and cannot split an output line. Bytes 0x80 and above pass through unchanged.
std::string OneLine(const char* text) {
    std::string out;
    for (const char* p = text ? text : ""; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        out += (c < ' ' || c == 0x7F) ? '?' : static_cast<char>(c);
    }
    return out;
}

// ---- call book ----------------------------------------------------------------

int CallBook::Add(const THolder<ICall>& call) {
    // A null holder gets 0 and is not stored. Calls are matched by pointer with a linear scan, so
    // a call already in the book keeps its number. A new call takes next_: the first gets 1 and
    // next_ becomes 2. Numbers are not reused after Remove.
    if (call.IsNull()) return 0;
    std::lock_guard<std::mutex> guard(lock_);
    for (const auto& [id, known] : calls_)
        if (known.Get() == call.Get()) return id;
    calls_[next_] = call;
    return next_++;
}

// This is Add itself, so asking for an unknown call's number enters that call into the book.
int CallBook::IdOf(const THolder<ICall>& call) { return Add(call); }

void CallBook::Remove(const THolder<ICall>& call) {
    // This is declared before the guard, so it is destroyed after the lock is released; the book's
    // reference to the call is dropped outside the lock.
    THolder<ICall> released;  // let go of the call outside the lock
    std::lock_guard<std::mutex> guard(lock_);
    for (auto it = calls_.begin(); it != calls_.end(); ++it) {
        if (it->second.Get() == call.Get()) {
            released = it->second;
            calls_.erase(it);
            return;
        }
    }
}

THolder<ICall> CallBook::Current() {
    std::lock_guard<std::mutex> guard(lock_);
    // Keys grow with each new call, so the last map entry is the newest call still in the book.
    return calls_.empty() ? THolder<ICall>() : calls_.rbegin()->second;
}

std::vector<THolder<ICall>> CallBook::All() {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<THolder<ICall>> all;
    for (const auto& entry : calls_) all.push_back(entry.second);
    return all;
}

void CallBook::Clear() {
    // The swapped-out map is declared before the guard, so its holders are released after the lock
    // is freed.
    std::map<int, THolder<ICall>> released;
    std::lock_guard<std::mutex> guard(lock_);
    released.swap(calls_);
}

// ---- line events ------------------------------------------------------------------

void ConsoleLineListener::Print(const std::string& text) { PrintLine(text + " at=" + std::to_string(position_())); }

void ConsoleLineListener::registered(THolder<ILine>) { Print("registered"); }

void ConsoleLineListener::unregistered(THolder<ILine>, int status) { Print("unregistered " + std::to_string(status)); }

void ConsoleLineListener::registrationContacts(THolder<ILine>, bool moreThanOne) {
    Print(std::string("contacts ") + (moreThanOne ? "many" : "one"));
}

void ConsoleLineListener::newCall(THolder<ILine>, THolder<ICall> call) {
    int id = book_.Add(call);
    std::string from = call.IsEmpty() ? std::string() : OneLine(call->GetCallInfo().remoteUser.c_str());
    Print("newcall " + std::to_string(id) + " " + (from.empty() ? "-" : from));
}

void ConsoleLineListener::presenceUpdate(const PresenceInfo&) { Print("presence"); }
void ConsoleLineListener::presenceUpdateDone() { Print("presencedone"); }
void ConsoleLineListener::expired(const TunnelInfo&) { Print("expired tunnel"); }
void ConsoleLineListener::expired(const char* target) { Print("expired " + OneLine(target)); }
void ConsoleLineListener::message_waiting(int newMessages, int oldMessages) {
    Print("mwi " + std::to_string(newMessages) + " " + std::to_string(oldMessages));
}
void ConsoleLineListener::makeCallRequest(const char* source, const char* destination) {
    Print("callrequest " + OneLine(source) + " " + OneLine(destination));
}
void ConsoleLineListener::tunnel_info(const TunnelInfo& info) {
    Print("tunnelinfo connected=" + std::to_string(info.connected) + " running=" + std::to_string(info.svcRunning) +
          " remote=" + OneLine(info.remoteAddress.c_str()) + ":" + std::to_string(info.port));
}

int ConsoleLineListener::stunCheckResult(THolder<ILine>, const char* publicAddress, int publicPort) {
    Print("stun " + OneLine(publicAddress) + " " + std::to_string(publicPort));
    return 0;
}

int ConsoleLineListener::stunCheckFailed(THolder<ILine>) {
    Print("stunfailed");
    return 0;
}

// ---- call events ------------------------------------------------------------------

void ConsoleCallListener::Print(const char* event, const THolder<ICall>& call, const std::string& details) {
    // A null call prints with number 0 and no state, because Add returns 0 for it without storing
    // it.
    int id = book_.IdOf(call);
    std::string line = std::string(event) + " " + std::to_string(id);
    if (!details.empty()) line += " " + details;
    if (!call.IsNull()) line += std::string(" state=") + StateName(static_cast<CallState>(call->GetState()));
    PrintLine(line + " at=" + std::to_string(position_()));
}

void ConsoleCallListener::ended(THolder<ICall> call) {
    // The hook runs before Remove, so IdOf still finds the call's existing number rather than
    // giving it a new one.
    if (onEnded_) onEnded_(book_.IdOf(call), call);
    Print("ended", call, "");
    book_.Remove(call);
}

void ConsoleCallListener::RequestFailed(THolder<ICall> call, int kind, int status, const char* warning) {
    std::string details = std::to_string(kind) + " " + std::to_string(status);
    if (warning) details += " " + OneLine(warning);
    Print("failed", call, details);
}

void ConsoleCallListener::sendLevel(THolder<ICall> call, int peak) {
    // Level lines are printed only when levels were asked for.
    if (levels_) Print("sendlevel", call, std::to_string(peak));
}

void ConsoleCallListener::receiveLevel(THolder<ICall> call, int peak) {
    if (levels_) Print("receivelevel", call, std::to_string(peak));
}

void ConsoleCallListener::dtmfReceived(THolder<ICall> call, int method, int event, int durationMs) {
    const char* name = method == kDtmfRfc2833 ? "rfc2833" : method == kDtmfSipInfo ? "info" : method == kDtmfInBand ? "inband" : "unknown";
    static const char kDigits[] = "0123456789*#ABCD";
    // Events 0 to 15 index the digit table, so 10 prints "*", 11 prints "#" and 12 prints "A". Any
    // other value prints as its number.
    std::string digit = event >= 0 && event < 16 ? std::string(1, kDigits[event]) : std::to_string(event);
    Print("dtmf", call, std::string(name) + " " + digit + " " + std::to_string(durationMs));
}

}  // namespace console

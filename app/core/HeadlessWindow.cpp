/*
 * Implements the window used when there is no desktop window. Other threads queue closures through
 * the Post methods, and RunModal runs them one at a time on its own thread until the closing
 * closure sets closed_. Every request and engine notification becomes a text line through Record.
 * The engine's questions are answered from a small state of its own (three call lines, the phone
 * status, the view flags and the speed-dial entries), read and written under a mutex or
 * atomically. A pending call number is dialled when the phone becomes registered.
 */
#include "app/core/HeadlessWindow.h"

#include "app/PhoneSettings.h"
#include "app/core/DispatcherCallbacks.h"
#include "app/core/EventDispatcher.h"
#include "app/core/IPhoneGuiEventHandler.h"
#include "platform/Log.h"

namespace {

// A line counts as free when its window state is none, on hook, ended or ended locally.
bool IsIdle(int windowState) {
    return windowState == kWindowCallNone || windowState == kWindowCallOnHook || windowState == kWindowCallEnded ||
           windowState == kWindowCallEndedLocally;
}

// Null strings from the call item or the engine become empty, so the string concatenations never
// read a null pointer.
const char* Text(const char* text) { return text ? text : ""; }

}  // namespace

HeadlessWindow::HeadlessWindow() : HeadlessWindow(Options{}) {}

HeadlessWindow::HeadlessWindow(Options options) : options_(std::move(options)) {
    // The view flags are read from the settings only here; later SetViewFilter changes stay in
    // this object.
    if (options_.settings) {
        showLines_ = options_.settings->showLines;
        showExtensions_ = options_.settings->showExtensions;
        showSpeedDials_ = options_.settings->showSpeedDials;
    }
}

HeadlessWindow::~HeadlessWindow() {
    IWindowServices* self = this;
    // The process-wide pointer is cleared only while it still names this window, so a window
    // registered since then is left in place.
    if (GetWindowServices() == self) SetWindowServices(nullptr);
}

std::vector<std::string> HeadlessWindow::Requests() const {
    std::lock_guard guard(lock_);
    return requests_;
}

void HeadlessWindow::SetSpeedDials(std::vector<std::pair<std::string, std::string>> entries) {
    speedDials_.Set(std::move(entries));
}

void HeadlessWindow::SetViewFilter(bool showLines, bool showExtensions, bool showSpeedDials) {
    std::lock_guard guard(lock_);
    showLines_ = showLines;
    showExtensions_ = showExtensions;
    showSpeedDials_ = showSpeedDials;
}

void HeadlessWindow::Record(std::string line) {
    {
        std::lock_guard guard(lock_);
        // Only the append is locked. The log and announce run on the caller's thread without the
        // lock, so announce may call back into the window.
        requests_.push_back(line);
    }
    platform::Log(1, "HeadlessWindow - %s\n", line.c_str());
    if (options_.announce) options_.announce(line);
}

void HeadlessWindow::Post(std::function<void()> work) {
    // Woken under the lock: once the loop has seen the closing message the
    // window may be destroyed, and no poster may still be touching it.
    std::lock_guard guard(lock_);
    // Work posted after the closing closure has run is dropped.
    if (closed_) return;
    work_.push_back(std::move(work));
    wake_.notify_one();
}

int HeadlessWindow::RunModal() {
    // The services pointer is set before the dispatcher callbacks can reach it, and onStart runs
    // after they are registered, so events the engine posts while it starts find their callbacks.
    SetWindowServices(this);
    Record("running");
    RegisterDispatcherCallbacks();
    if (options_.onStart) options_.onStart();
    std::unique_lock guard(lock_);
    while (!closed_) {
        // The wait is only for work; closed_ is tested after each item, because only the closing
        // closure sets it.
        wake_.wait(guard, [this] { return !work_.empty(); });
        std::function<void()> work = std::move(work_.front());
        work_.pop_front();
        guard.unlock();
        // Runs with the lock released, so the work can post more work and record lines.
        work();
        work = nullptr;
        guard.lock();
    }
    // Anything queued behind the closing closure, such as a second close, is discarded without
    // running.
    work_.clear();
    guard.unlock();
    IWindowServices* self = this;
    if (GetWindowServices() == self) SetWindowServices(nullptr);
    return 0;
}

void HeadlessWindow::PostExitCommand() {
    Post([this] { Exit(); });
}

void HeadlessWindow::Exit() {
    Record("exit");
    if (options_.settings) options_.settings->Save();
    if (IPhoneGuiEventHandler* handler = handler_.load()) {
        handler->Shutdown();
        return;
    }
    // Without an engine nothing else posts the engine-stopped event, and it
    // is what stops the threads and closes the window.
    if (!PostDispatcherEvent(CEventDispatcher::EventEngineStopped, 0)) PostClose();
}

void HeadlessWindow::PostRestore() {
    Post([this] { Record("restore"); });
}

void HeadlessWindow::PostDialNumber(const std::string& number) {
    Post([this, number] { Dial(number); });
}

void HeadlessWindow::Dial(const std::string& number) {
    Record("dial " + number);
    IPhoneGuiEventHandler* handler = handler_.load();
    // Without an event handler the request is recorded but nothing is dialled.
    if (!handler) return;
    int line = GetFreeLine();
    if (line < 0) {
        Record("no free line for " + number);
        return;
    }
    if (!handler->MakeCall(line, number.c_str())) Record("call to " + number + " refused");
}

void HeadlessWindow::PostLayoutRequest() {
    Post([this] {
        // One column is used without settings. GetAppliedColumnCount stays 0 until the first
        // layout closure has run.
        int columns = options_.settings ? options_.settings->infoColumns : 1;
        Record("layout " + std::to_string(columns));
        appliedColumns_.store(columns);
    });
}

int HeadlessWindow::GetAppliedColumnCount() const { return appliedColumns_.load(); }

void HeadlessWindow::PostWrongVersionNotice() {
    Post([this] { Record("wrong version"); });
}

void HeadlessWindow::PostClose() {
    // The closing message itself is queued behind the work posted before it.
    std::lock_guard guard(lock_);
    if (closed_) return;
    work_.push_back([this] {
        Record("close");
        // Record runs before this lock is taken because Record locks lock_ itself.
        std::lock_guard inner(lock_);
        closed_ = true;
    });
    wake_.notify_one();
}

void HeadlessWindow::PostQueuesRefresh() {
    Post([this] { Record("queues refresh"); });
}

void HeadlessWindow::PostRestartNotice() {
    Post([this] { Record("restart notice"); });
}

void HeadlessWindow::GetViewFilter(bool& showLines, bool& showExtensions, bool& showSpeedDials) const {
    std::lock_guard guard(lock_);
    showLines = showLines_;
    showExtensions = showExtensions_;
    showSpeedDials = showSpeedDials_;
}

void HeadlessWindow::UpdateScrollRange(int count) { Record("scroll range " + std::to_string(count)); }

void HeadlessWindow::RefreshContactLists() { Record("refresh contact lists"); }

void HeadlessWindow::UpdateOwnPresence(const PresenceEntry&) { Record("own presence"); }

void HeadlessWindow::OnCallPresence(const PresenceCallEntry&) { Record("call presence"); }

void HeadlessWindow::SetEventHandler(IPhoneGuiEventHandler* handler) { handler_.store(handler); }

void HeadlessWindow::OnCallStateChanged(ICallItem* item) {
    if (!item) return;
    int line = item->GetLine();
    Record("call line " + std::to_string(line) + " state " + StateName(static_cast<WindowCallState>(item->GetState())) +
           " remote " + Text(item->GetRemoteUser()));
    if (line < 0 || line >= static_cast<int>(lines_.size())) return;
    CallInfo info;
    info.incoming = item->IsIncoming();
    info.lineDisplayName = Text(item->GetLineName());
    info.lineUser = Text(item->GetLineUser());
    info.remoteDisplayName = Text(item->GetRemoteName());
    info.remoteUser = Text(item->GetRemoteUser());
    // The copy is built without the lock and assigned under it, so GetCallItem never sees a
    // half-filled line.
    CallItemWrap copy(std::move(info), 0, line);
    copy.SetWindowState(item->GetState());
    std::lock_guard guard(lock_);
    lines_[static_cast<size_t>(line)] = std::move(copy);
}

void HeadlessWindow::ResetLine(ICallItem* item) {
    if (!item) return;
    int line = item->GetLine();
    Record("reset line " + std::to_string(line));
    if (line < 0 || line >= static_cast<int>(lines_.size())) return;
    std::lock_guard guard(lock_);
    lines_[static_cast<size_t>(line)] = CallItemWrap();
}

void HeadlessWindow::OnPhoneStatusChanged(IPhoneStatus* status) {
    if (!status) return;
    int32_t state = status->GetState();
    // exchange returns the state from before this report, so the pending number is taken only on a
    // move into the registered state. Example: a move from not connected to registered dials; a
    // second registered report does not.
    int32_t previous = status_.state.exchange(state);
    status_.code.store(status->GetCode());
    Record("status " + std::to_string(state) + " code " + std::to_string(status->GetCode()));
    if (state != kPhoneRegistered || previous == kPhoneRegistered || !options_.takePendingCallNumber) return;
    std::string number = options_.takePendingCallNumber();
    // Dialled through the work queue, so MakeCall runs on the window's thread rather than on the
    // thread that reported the status.
    if (!number.empty()) PostDialNumber(number);
}

void HeadlessWindow::OnError(int code) { Record("error " + std::to_string(code)); }

void HeadlessWindow::SetSpareValue(int32_t value) {
    std::lock_guard guard(lock_);
    spareValue_ = value;
}

int HeadlessWindow::GetFreeLine() {
    std::lock_guard guard(lock_);
    // The lowest idle line wins; the result is -1 when all three lines are busy.
    for (size_t i = 0; i < lines_.size(); ++i)
        if (IsIdle(lines_[i].GetState())) return static_cast<int>(i);
    return -1;
}

bool HeadlessWindow::OnSubscriptionFinished() {
    Record("subscription finished");
    return false;
}

void HeadlessWindow::SetMessageWaiting(int newMessages, int oldMessages) {
    Record("messages " + std::to_string(newMessages) + " new " + std::to_string(oldMessages) + " old");
}

int HeadlessWindow::GetVolume() { return options_.settings ? options_.settings->Volume : 0; }

void HeadlessWindow::Shutdown() {
    if (IPhoneGuiEventHandler* handler = handler_.load()) handler->Shutdown();
}

void HeadlessWindow::stunCheckResult(const char* mappedAddress, int mappedPort, int attemptsLeft) {
    Record(std::string("stun result ") + Text(mappedAddress) + ":" + std::to_string(mappedPort) + " attempts left " +
           std::to_string(attemptsLeft));
}

void HeadlessWindow::stunCheckFailed(const char* stunServer, int attemptsLeft) {
    Record(std::string("stun failed ") + Text(stunServer) + " attempts left " + std::to_string(attemptsLeft));
}

void HeadlessWindow::OnTunnelInfo(const TunnelInfo*) { Record("tunnel info"); }

void HeadlessWindow::GetCallItem(CallItemWrap& destination, int line) {
    // For an out-of-range line the destination is left unchanged.
    if (line < 0 || line >= static_cast<int>(lines_.size())) return;
    std::lock_guard guard(lock_);
    destination = lines_[static_cast<size_t>(line)];
}

// Nothing is read from the file; the entries come only from SetSpeedDials.
void HeadlessWindow::SpeedDials::Load(const std::string& fileName) { owner_.Record("load speed dials " + fileName); }

bool HeadlessWindow::SpeedDials::GetEntry(int index, std::string& name, std::string& number) const {
    std::lock_guard guard(lock_);
    // For an out-of-range index the result is false, and name and number are left unchanged.
    if (index < 0 || static_cast<size_t>(index) >= entries_.size()) return false;
    name = entries_[static_cast<size_t>(index)].first;
    number = entries_[static_cast<size_t>(index)].second;
    return true;
}

int HeadlessWindow::SpeedDials::GetCount() const {
    std::lock_guard guard(lock_);
    return static_cast<int>(entries_.size());
}

void HeadlessWindow::SpeedDials::Set(std::vector<std::pair<std::string, std::string>> entries) {
    std::lock_guard guard(lock_);
    entries_ = std::move(entries);
}

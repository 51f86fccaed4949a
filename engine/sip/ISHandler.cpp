/*
 * Keeps one process-wide registry that routes SIP events to calls and lines. Calls are keyed by
 * dialog set id and lines by a text key. Ending a call also drops it from the host-lookup queue.
 */
#include "engine/sip/ISHandler.h"

#include "engine/media/RTPPortPool.h"
#include "engine/mtobjects/IBizCallFactory.h"
#include "engine/sip/ILine.h"
#include "engine/sip/InviteADS.h"
#include "engine/sip/UserAgent.h"

ISHandler& ISHandler::Instance() {
    // A function-local static, built on first use.
    static ISHandler handler;
    return handler;
}

// What a call uses as it goes is made first, so it outlives the last call
// this registry may release at exit.
ISHandler::ISHandler() {
    RTPPortPool::Instance();
    IBizCallFactory::Instance();
}

ISHandler::~ISHandler() { Clear(); }

void ISHandler::Clear() {
    calls_.Clear();
    lines_.Clear();
    resolving_.Clear();
}

MTObjects::THolder<ISIPCall> ISHandler::FindCall(const sip::InviteSessionHandle& session) const {
    return calls_.Find(session.getId());
}

void ISHandler::AddCall(const sip::AppDialogSetHandle& dialogSet, MTObjects::THolder<ISIPCall> call) {
    calls_.Set(dialogSet.getId(), call);
}

void ISHandler::MoveCall(const sip::AppDialogSetHandle& from, const sip::AppDialogSetHandle& to) {
    MTObjects::THolder<ISIPCall> call = calls_.Find(from.getId());
    calls_.Erase(from.getId());
    calls_.Set(to.getId(), call);
}

void ISHandler::EraseCall(sip::DialogSetId id) {
    calls_.Erase(id);
    // Also forgets the id in the lookup queue, so its waiting work does not outlive the call.
    resolving_.Forget(id);
}

MTObjects::THolder<ISIPLine> ISHandler::FindLine(const std::string& key) const {
    MTObjects::THolder<ISIPLine> exact = lines_.Find(key);
    if (!exact.IsEmpty()) return exact;
    if (lines_.Count() == 1) return lines_.At(0);
    size_t at = key.find('@');
    std::string user = at == std::string::npos ? std::string() : key.substr(0, at);
    for (int i = 0; i < lines_.Count(); ++i) {
        MTObjects::THolder<ISIPLine> line = lines_.At(i);
        if (line.IsEmpty()) continue;
        MTObjects::THolder<ILine> face = line->GetLine();
        if (face.IsEmpty()) continue;
        if (face->GetSettings().user_ == user) return line;
    }
    return exact;
}

void ISHandler::AddLineRoute(const std::string& key, MTObjects::THolder<ISIPLine> line) { lines_.Set(key, line); }

void ISHandler::RemoveLineRoute(MTObjects::THolder<ISIPLine> line) {
    if (line.IsNull()) return;
    // Removes only the route kept under the line's registered contact.
    lines_.Erase(line->GetRegisteredContact());
}


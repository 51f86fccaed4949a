// The user agent's hang-ups that found no next hop: a BYE that the library
// could not deliver (the local tunnel service was down when the user hung
// up) is kept with what the dialog needs and sent again, in the same
// dialog, with each successful registration, so the far party is not left
// in a silent call.
#include <sofia-sip/nua.h>
#include <sofia-sip/nua_tag.h>
#include <sofia-sip/sip_header.h>
#include <sofia-sip/sip_protos.h>
#include <sofia-sip/su_tag.h>

#include <algorithm>
#include <string>

#include "engine/sip/UserAgent.h"
#include "engine/sip/UserAgentInternal.h"
#include "platform/Log.h"
#include "platform/sipparse/LibraryText.h"

namespace sip {
namespace {

// Hang-ups kept at once; past that the oldest is given up.
constexpr size_t kMostUndeliveredByes = 16;
// A BYE is sent again this many times at most, and not after this long.
constexpr int kMostByeAttempts = 8;
constexpr std::chrono::hours kLongestByeWait{24};

std::string HeaderText(const sip_header_t* header) {
    return platform::sipparse::HeaderText(reinterpret_cast<msg_header_t const*>(header));
}

// No answer at all (408), or a 503: made by the library for a request it
// could not send, or by the local tunnel service whose tunnel is down. The
// BYE has not reached the far party either way.
bool NoAnswerFromBeyond(int status) { return status == 408 || status == 503; }

}  // namespace

void UserAgent::noteDialog(AppDialogSet* ads, const sip_s* sip, bool client) {
    if (!ads || !sip) return;
    if (ads->sessionConnected_) return;  // the route set is the first answer's, for the dialog's life
    const sip_addr_t* peer = client ? sip->sip_to : sip->sip_from;
    if (peer && peer->a_tag) ads->remoteTag_ = peer->a_tag;
    // A callee's own tag shows first in the ACK (noteLocalTag).
    if (client && sip->sip_from && sip->sip_from->a_tag) ads->localTag_ = sip->sip_from->a_tag;
    if (sip->sip_contact) {
        if (std::string uri = platform::sipparse::UrlText(sip->sip_contact->m_url); !uri.empty())
            ads->dialogTarget_ = uri;
    }
    std::vector<std::string> routes;
    for (const sip_record_route_t* rr = sip->sip_record_route; rr; rr = rr->r_next)
        routes.push_back(HeaderText(reinterpret_cast<const sip_header_t*>(rr)));
    // The caller's route set is the Record-Route values of the answer in
    // reverse, the callee's those of the request in order.
    if (client) std::reverse(routes.begin(), routes.end());
    ads->dialogRoutes_ = std::move(routes);
    if (sip->sip_call_id && sip->sip_call_id->i_id) ads->byeCallId_ = sip->sip_call_id->i_id;
}

void UserAgent::noteLocalTag(AppDialogSet* ads, const sip_s* request) {
    if (ads && request && request->sip_to && request->sip_to->a_tag && ads->localTag_.empty())
        ads->localTag_ = request->sip_to->a_tag;
}

void UserAgent::noteLocalCseq(AppDialogSet* ads, const sip_s* response) {
    if (ads && response && response->sip_status && response->sip_cseq)
        ads->localCseq_ = std::max(ads->localCseq_, response->sip_cseq->cs_seq);
}

void UserAgent::noteByeAddresses(AppDialogSet* ads) {
    if (!ads || !ads->nh_) return;
    ads->byeLocal_ = HeaderText(reinterpret_cast<const sip_header_t*>(nua_handle_local(ads->nh_)));
    ads->byeRemote_ = HeaderText(reinterpret_cast<const sip_header_t*>(nua_handle_remote(ads->nh_)));
}

void UserAgent::byeEnded(AppDialogSet* ads, int status, const sip_s* response) {
    if (!ads) return;
    if (!NoAnswerFromBeyond(status)) return;
    if (ads->byeLocal_.empty() || ads->byeRemote_.empty() || ads->dialogTarget_.empty() || ads->byeCallId_.empty())
        return;
    UndeliveredBye bye;
    bye.callId = ads->byeCallId_;
    bye.local = ads->byeLocal_;
    bye.remote = ads->byeRemote_;
    // The library keeps the tags apart from the addresses.
    if (bye.remote.find(";tag=") == std::string::npos && !ads->remoteTag_.empty())
        bye.remote += ";tag=" + ads->remoteTag_;
    if (bye.local.find(";tag=") == std::string::npos && !ads->localTag_.empty()) bye.local += ";tag=" + ads->localTag_;
    bye.target = ads->dialogTarget_;
    bye.routes = ads->dialogRoutes_;
    // The far party refuses a request of its dialog whose CSeq is not above
    // the last it saw (a hold and a resume each took one); an answer made
    // without the BYE's own number still counts the BYE.
    const bool byeCounted = response && response->sip_cseq && response->sip_cseq->cs_method == sip_method_bye;
    bye.cseq = ads->localCseq_ + (byeCounted ? 0 : 1);
    bye.since = std::chrono::steady_clock::now();
    if (undeliveredByes_.size() >= kMostUndeliveredByes) undeliveredByes_.erase(undeliveredByes_.begin());
    platform::Log(1, "* BYE of call %s got no answer (%d): sent again at the next registration\n", bye.callId.c_str(),
                  status);
    undeliveredByes_.push_back(std::move(bye));
}

void UserAgent::resendUndeliveredByes() {
    if (undeliveredByes_.empty() || shutDown_) return;
    std::vector<UndeliveredBye> due;
    due.swap(undeliveredByes_);
    const auto now = std::chrono::steady_clock::now();
    for (UndeliveredBye& bye : due) {
        if (bye.attempts >= kMostByeAttempts || now - bye.since > kLongestByeWait) {
            platform::Log(1, "* BYE of call %s given up\n", bye.callId.c_str());
            continue;
        }
        ++bye.attempts;
        std::string routes;
        for (const std::string& route : bye.routes) routes += (routes.empty() ? "" : ", ") + route;
        // The dialog's own Call-ID and tags go with the request itself: a
        // handle keeps neither a Call-ID nor a From tag of ours.
        nua_handle_t* nh = nua_handle(nua_, nullptr, TAG_END());
        if (!nh) continue;
        platform::Log(1, "* BYE of call %s sent again (attempt %d)\n", bye.callId.c_str(), bye.attempts);
        // Each attempt a number of its own, above the last the dialog used.
        const std::string cseq = std::to_string(bye.cseq + static_cast<uint32_t>(bye.attempts)) + " BYE";
        nua_method(nh, NUTAG_METHOD("BYE"), NUTAG_URL(bye.target.c_str()), SIPTAG_CALL_ID_STR(bye.callId.c_str()),
                   SIPTAG_FROM_STR(bye.local.c_str()), SIPTAG_TO_STR(bye.remote.c_str()), SIPTAG_CSEQ_STR(cseq.c_str()),
                   TAG_IF(!routes.empty(), SIPTAG_ROUTE_STR(routes.c_str())), TAG_END());
        byesUnderWay_[nh] = std::move(bye);
    }
}

bool UserAgent::onResentByeEvent(int event, int status, nua_handle_s* nh) {
    auto found = byesUnderWay_.find(nh);
    if (found == byesUnderWay_.end()) return false;
    if (event != nua_r_method || status < 200) return true;
    UndeliveredBye bye = std::move(found->second);
    byesUnderWay_.erase(found);
    nua_handle_destroy(nh);
    if (NoAnswerFromBeyond(status)) {
        undeliveredByes_.push_back(std::move(bye));  // still no way through: the next registration tries again
        return true;
    }
    platform::Log(1, "* BYE of call %s answered %d\n", bye.callId.c_str(), status);
    return true;
}

}  // namespace sip

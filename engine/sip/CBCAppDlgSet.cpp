/*
 * Builds one tunnel-control record, which takes its dialog profile from the line when there is
 * one.
 */
#include "engine/sip/CBCAppDlgSet.h"

CBCAppDlgSet::CBCAppDlgSet(sip::UserAgent& ua, MTObjects::THolder<ISIPLine> line, const std::string& key,
                           const TunnelInfo& request)
    : sip::AppDialogSet(ua), info(request), key_(key), line_(line) {
    // With an empty line, profile_ stays null, and Connect ends the record.
    if (!line_.IsEmpty()) profile_ = line_->CreateDialogProfile();
}

// The line is released as the record is deleted.
CBCAppDlgSet::~CBCAppDlgSet() { line_.Reset(); }

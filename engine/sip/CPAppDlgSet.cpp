/*
 * Builds one subscription's dialog set, taking its profile from the line when there is one.
 */
#include "engine/sip/CPAppDlgSet.h"

CPAppDlgSet::CPAppDlgSet(sip::UserAgent& ua, MTObjects::THolder<ISIPLine> line, const std::string& target)
    : sip::AppDialogSet(ua), target_(target), line_(line) {
    // With an empty line, profile_ stays null.
    if (!line_.IsEmpty()) profile_ = line_->CreateDialogProfile();
}

CPAppDlgSet::~CPAppDlgSet() { line_.Reset(); }

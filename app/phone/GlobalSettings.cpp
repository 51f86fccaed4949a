/*
 * Set replaces all four values under one lock, and each getter copies one value under that lock.
 */
#include "app/phone/GlobalSettings.h"

std::string GlobalSettings::getStunServer() {
    std::lock_guard guard(lock_);
    return stunServer_;
}

int GlobalSettings::getSipPort() {
    std::lock_guard guard(lock_);
    return sipPort_;
}

int GlobalSettings::getFirstRtpPort() {
    std::lock_guard guard(lock_);
    return firstRtpPort_;
}

int GlobalSettings::getLastRtpPort() {
    std::lock_guard guard(lock_);
    return lastRtpPort_;
}

// Nothing is checked: an empty server, or a first RTP port above the last one, is stored as given.
void GlobalSettings::Set(const std::string& stunServer, int sipPort, int firstRtpPort, int lastRtpPort) {
    std::lock_guard guard(lock_);
    stunServer_ = stunServer;
    sipPort_ = sipPort;
    firstRtpPort_ = firstRtpPort;
    lastRtpPort_ = lastRtpPort;
}

#pragma once
// The main window as the window tests build it.
#include <QCoreApplication>
#include <QTemporaryDir>

#include "app/PhoneSettings.h"
#include "ui/main/MainDlg.h"

namespace windowtest {

// Runs what the window posted to itself, and what that posts in turn.
inline void Drain() {
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

// Settings kept in the test's own folder, with one profile and no automatic login.
inline void UseTestFolder(CPhoneSettings& settings, const QTemporaryDir& dir) {
    settings.userIniPath = dir.filePath("Phone.ini").toStdString();
    settings.dataFolder = dir.path().toStdString();
    settings.autoLogin = false;
    ConnectionProfile profile;
    profile.ProfileName = "Office";
    settings.profiles.push_back(profile);
}

// The test's settings, engine and dialogs; no dispatcher registration and no
// telephony bridge (both process-wide), a tray, and the window may be shown.
inline CMainDlg::Options Options(CPhoneSettings* settings, IPhoneEngine* engine, IDialogLauncher* dialogs) {
    CMainDlg::Options options;
    options.settings = settings;
    options.engine = engine;
    options.dialogs = dialogs;
    options.registerDispatcher = false;
    options.telephonyBridge = false;
    options.trayAvailable = [] { return true; };
    options.mayShow = true;
    return options;
}

}  // namespace windowtest

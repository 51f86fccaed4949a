#pragma once
// Ties the main window to its call and login paths: the window's controls
// and dialogs as CallAndLoginPaths sees them, and the paths themselves.
#include <memory>

#include "ui/main/CallAndLoginPaths.h"

class CMainDlg;
class IDialogLauncher;

class MainDlgControls : public IMainWindowControls, public ILoginDialogs {
public:
    MainDlgControls(CMainDlg& window, IDialogLauncher& dialogs);
    ~MainDlgControls() override;

    CallAndLoginPaths& Paths() { return *paths_; }

    // IMainWindowControls
    std::string GetDialEditText() override;
    void SetDialEditText(const std::string& text) override;
    void SetStatusText(const std::string& text) override;
    void StartLineResetTimer() override;
    bool IsDeskPhoneChecked() override;
    void ShowPhoneMode(bool softPhone) override;
    void LayoutContactLists() override;
    void ArrangeForMode(bool softPhone) override;
    void DialFromEdit() override;
    void BringToFront() override;
    void SetProfileName(const std::string& name) override;
    void SetTrayMenuBlocked(bool blocked) override;
    void ShowRestartNotice() override;

    // ILoginDialogs
    Result RunLoginDialog() override;
    void RunConnectionSettings() override;

private:
    CMainDlg& window_;
    IDialogLauncher& dialogs_;
    std::unique_ptr<CallAndLoginPaths> paths_;
};

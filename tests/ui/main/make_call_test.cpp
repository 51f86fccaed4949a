// The main window's call and login paths against the phone model on the fake
// engine, a fake window, and a real HTTP server on loopback for the desk
// phone's call trigger.
#include <QAction>
#include <QMenu>
#include <QTemporaryDir>

#include <condition_variable>
#include <deque>

#include "tests/ui/model/PhoneGuiFixture.h"
#include "tests/ui/services/LoopbackHttpServer.h"
#include "ui/main/CallAndLoginPaths.h"
#include "ui/main/ConnectionMenu.h"

namespace {

class FakeWindow : public IMainWindowControls {
public:
    explicit FakeWindow(Trace& trace) : t_(trace) {}
    std::string dialEdit;
    bool deskPhoneChecked = false;

    std::string GetDialEditText() override { return dialEdit; }
    // The comma operator stores the text first and then records it, so the field and the trace
    // always agree.
    void SetDialEditText(const std::string& text) override { dialEdit = text, Add("dial [" + text + "]"); }
    void SetStatusText(const std::string& text) override { Add("status [" + text + "]"); }
    void StartLineResetTimer() override { Add("resetTimer"); }
    bool IsDeskPhoneChecked() override { return deskPhoneChecked; }
    // Keeps deskPhoneChecked the opposite of soft, so a later IsDeskPhoneChecked call answers for
    // the mode that was just shown.
    void ShowPhoneMode(bool soft) override {
        deskPhoneChecked = !soft;
        Add(std::string("mode ") + (soft ? "soft" : "desk"));
    }
    void LayoutContactLists() override { Add("layout"); }
    void ArrangeForMode(bool soft) override { Add(std::string("arrange ") + (soft ? "soft" : "desk")); }
    void DialFromEdit() override { Add("dialFromEdit"); }
    void BringToFront() override { Add("front"); }
    void SetProfileName(const std::string& name) override { Add("profile [" + name + "]"); }
    void SetTrayMenuBlocked(bool blocked) override { Add(std::string("tray ") + (blocked ? "blocked" : "free")); }
    void ShowRestartNotice() override { Add("restartNotice"); }

private:
    // The "win:" prefix is what Win() filters on, so window calls can be compared in order apart
    // from the handler's "h:" lines.
    void Add(const std::string& line) { t_.Add("win:" + line); }
    Trace& t_;
};

// Returns whatever result the test preset; whileOpen runs after the dialog is logged and before it
// returns, standing in for edits the user makes while the modal dialog is open, for both dialog
// kinds.
class FakeDialogs : public ILoginDialogs {
public:
    explicit FakeDialogs(Trace& trace) : t_(trace) {}
    Result result = Result::kOk;
    std::function<void()> whileOpen;  // what the user changes in the dialog

    Result RunLoginDialog() override {
        t_.Add("win:loginDialog");
        if (whileOpen) whileOpen();
        return result;
    }
    void RunConnectionSettings() override {
        t_.Add("win:settingsDialog");
        if (whileOpen) whileOpen();
    }

private:
    Trace& t_;
};

// Posted results wait here until the test takes them on its own thread.
class PostedWork {
public:
    void Post(std::function<void()> work) {
        std::lock_guard guard(lock_);
        queue_.push_back(std::move(work));
        ready_.notify_all();
    }
    // Returns false if nothing is posted within the deadline, so a test can assert instead of
    // hanging; the work runs after the lock is released, so it may Post again without deadlocking.
    bool RunOne(std::chrono::seconds deadline = std::chrono::seconds(30)) {
        std::function<void()> work;
        {
            std::unique_lock guard(lock_);
            // The predicate guards against spurious wakeups and also covers work that was posted
            // before the wait began.
            if (!ready_.wait_for(guard, deadline, [this] { return !queue_.empty(); })) return false;
            work = std::move(queue_.front());
            queue_.pop_front();
        }
        work();
        return true;
    }

private:
    std::mutex lock_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> queue_;
};

class MakeCallTest : public PhoneGuiTest {
protected:
    // The ini path below points into this directory, so any settings written during a test stay
    // out of the user's real file and disappear with the fixture.
    QTemporaryDir dir;
    FakeWindow window{trace};
    FakeDialogs dialogs{trace};
    PostedWork posted;
    // Held by pointer so TearDown can destroy it before the base fixture, and so a test can
    // replace it with one built from different links.
    std::unique_ptr<CallAndLoginPaths> calls;

    void SetUp() override {
        PhoneGuiTest::SetUp();
        settings.userIniPath = (dir.path() + "/Phone.ini").toStdString();
        ConnectionProfile& p = Profile();
        p.ProfileName = "Office";
        p.SIPServer = "pbx.example";
        p.AuthExt = "201";
        p.AuthPin = "1234";
        // Together with the complete profile above, this lets DoLogin(false) log in without
        // opening the dialog.
        settings.autoLogin = true;
        // Both timeouts stay below RunOne's 30 second default, so a stalled request still posts
        // its result before the test gives up waiting.
        deskphone::HttpOptions quick;
        quick.connectTimeout = std::chrono::milliseconds(5000);
        quick.totalTimeout = std::chrono::milliseconds(10000);
        // Posted results go to PostedWork so they run on the test thread, and the sleep hook only
        // records its duration, so no test ever actually waits.
        calls = std::make_unique<CallAndLoginPaths>(CallAndLoginPaths::Links{
            gui.get(), &settings, &window, &dialogs, [this](std::function<void()> w) { posted.Post(std::move(w)); },
            [this](std::chrono::milliseconds d) { trace.Add("sleep " + std::to_string(d.count())); }, quick});
        // The tests rely on this start: after Fresh() without it, MakeCallTo leaves the edit and
        // the handler untouched.
        StartAs("201");
    }
    // calls holds pointers to gui and settings, so it is dropped before the base fixture tears
    // those down.
    void TearDown() override {
        calls.reset();
        PhoneGuiTest::TearDown();
    }
    // With strips the prefix: Add writes "win:dialFromEdit" and Win() yields "dialFromEdit".
    std::vector<std::string> Win() const { return trace.With("win:"); }
    void UseDeskPhone(int port) {
        window.deskPhoneChecked = true;
        Profile().SIPServer = "127.0.0.1:" + std::to_string(port);
        settings.useIIS = true;  // the loopback server's own port, path /IVR
    }
};

}  // namespace

TEST_F(MakeCallTest, SoftPhoneDialsTheNumberAndShowsIt) {
    calls->MakeCallTo("305");
    EXPECT_EQ(window.dialEdit, "305");
    EXPECT_EQ(trace.Count("h:MakeCall 0 305"), 1u);

    // Before the engine has started nothing happens at all.
    Fresh();
    // Only the four required links are set; post, sleep and HTTP options keep their defaults.
    CallAndLoginPaths::Links links;
    links.gui = gui.get();
    links.settings = &settings;
    links.window = &window;
    links.dialogs = &dialogs;
    calls = std::make_unique<CallAndLoginPaths>(links);
    window.dialEdit.clear();
    calls->MakeCallTo("306");
    EXPECT_EQ(window.dialEdit, "");
    EXPECT_TRUE(Handler().empty());
}

// The request line is built from the profile: from is AuthExt 201, pin is AuthPin 1234, to is the
// number, under the /IVR path.
TEST_F(MakeCallTest, DeskPhoneAsksThePhoneSystemAndShowsItsReply) {
    LoopbackHttpServer server(LoopbackHttpServer::Response(200, "Calling 305\r\n"));
    UseDeskPhone(server.Port());
    calls->MakeCallTo("305");
    EXPECT_EQ(window.dialEdit, "305");
    // The HTTP reply comes back only through the post callback, so the status is checked after
    // RunOne executes it.
    ASSERT_TRUE(posted.RunOne());
    EXPECT_EQ(server.RequestLines(),
              (std::vector<std::string>{"GET /IVR/PbxAPI.aspx?func=make_call&from=201&pin=1234&to=305 HTTP/1.1"}));
    const auto win = Win();
    ASSERT_GE(win.size(), 2u);
    // Each of the reply's \r and \n becomes a space: "Calling 305\r\n" is shown as "Calling 305"
    // followed by two spaces.
    EXPECT_EQ(win[win.size() - 2], "status [Calling 305  ]");
    EXPECT_EQ(win.back(), "resetTimer");
    EXPECT_EQ(trace.Count("h:MakeCall 0 305"), 0u);
}

TEST_F(MakeCallTest, DeskPhoneFailureShowsTheHttpText) {
    LoopbackHttpServer server(LoopbackHttpServer::Response(500, "oops"));
    UseDeskPhone(server.Port());
    calls->MakeCallTo("305");
    ASSERT_TRUE(posted.RunOne());
    const auto win = Win();
    // On a 500 the status shows a fixed message, not the body "oops".
    EXPECT_EQ(win[win.size() - 2],
              "status [Deskphone mode requires http access to trigger calls from remote locations]");
    EXPECT_EQ(win.back(), "resetTimer");
}

TEST_F(MakeCallTest, EntryPathsFilterCutAndBringTheWindowForward) {
    // Only digits, # and * survive, so "+49 (30) 123-45 #*" is dialled as "493012345#*"; the TAPI
    // path also raises the window.
    calls->OnTapiRequest("+49 (30) 123-45 #*");
    EXPECT_EQ(Win().front(), "front");
    EXPECT_EQ(trace.Count("h:MakeCall 0 493012345#*"), 1u);

    trace.Clear();
    // 300 digits are cut to 254; copy data fills the edit without bringing the window forward.
    calls->OnCopyData(std::string(300, '7'));
    EXPECT_EQ(window.dialEdit, std::string(254, '7'));
    EXPECT_EQ(trace.Count("win:front"), 0u);

    // The Make Call button: the soft phone dials from its edit; the desk
    // phone triggers only with a number.
    trace.Clear();
    calls->OnMakeCall();
    EXPECT_EQ(Win(), (std::vector<std::string>{"dialFromEdit"}));
    window.deskPhoneChecked = true;
    window.dialEdit.clear();
    trace.Clear();
    // In desk mode with an empty edit the button does nothing at all, not even dialFromEdit.
    calls->OnMakeCall();
    EXPECT_TRUE(Win().empty());
}

TEST(LoginRecord, FromTheProfileByAuthenticationMode) {
    ConnectionProfile p;
    p.SIPServer = "pbx.example";
    p.SIPPortSrv = 5062;
    p.AuthExt = "201";
    p.AuthPin = "1234";
    p.AuthAccount = "alice";
    p.AuthPwd = "secret";
    p.AuthId = "alice-id";
    p.useLocalIP = false;
    p.useTCP = true;
    p.STUNServer = "stun.example";
    p.UseBridge = true;
    p.BridgeHost = "127.0.0.1";
    p.BridgePort = 5080;

    // In the default authentication mode the login uses the extension and PIN, leaves authId
    // empty, joins BridgeHost and BridgePort into the tunnel address and uses 5 STUN attempts.
    LoginParams byPin = mainwin::BuildLoginParams(mainwin::LoginValuesFrom(p), p);
    EXPECT_EQ(byPin.user, "201");
    EXPECT_EQ(byPin.password, "1234");
    EXPECT_EQ(byPin.authId, "");
    EXPECT_EQ(byPin.port, 5062);
    EXPECT_EQ(byPin.tunnelAddress, "127.0.0.1:5080");
    EXPECT_FALSE(byPin.useLocalIP);
    EXPECT_TRUE(byPin.useTCP);
    EXPECT_EQ(byPin.stunServer, "stun.example");
    EXPECT_EQ(byPin.stunAttempts, 5);

    // Mode 1 switches to account, password and auth id; with the bridge off the tunnel address is
    // empty.
    p.AuthMode = 1;
    p.UseBridge = false;
    LoginParams byAccount = mainwin::BuildLoginParams(mainwin::LoginValuesFrom(p), p);
    EXPECT_EQ(byAccount.user, "alice");
    EXPECT_EQ(byAccount.password, "secret");
    EXPECT_EQ(byAccount.authId, "alice-id");
    EXPECT_EQ(byAccount.tunnelAddress, "");

    struct Case {
        std::function<void(ConnectionProfile&)> change;
        bool complete;
    };
    // Each case starts from the account-mode profile: clearing the server or the auth id makes it
    // incomplete, mode 0 needs the PIN but not the account, and mode 7 stays complete with both
    // the extension and the account cleared.
    const Case cases[] = {
        {[](ConnectionProfile&) {}, true},
        {[](ConnectionProfile& q) { q.SIPServer.clear(); }, false},
        {[](ConnectionProfile& q) { q.AuthId.clear(); }, false},
        {[](ConnectionProfile& q) { q.AuthMode = 0, q.AuthPin.clear(); }, false},
        {[](ConnectionProfile& q) { q.AuthMode = 0, q.AuthAccount.clear(); }, true},
        {[](ConnectionProfile& q) { q.AuthMode = 7, q.AuthExt.clear(), q.AuthAccount.clear(); }, true},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        ConnectionProfile q = p;
        cases[i].change(q);
        EXPECT_EQ(mainwin::ProfileComplete(q), cases[i].complete) << i;
    }
}

TEST_F(MakeCallTest, AutoLoginWithACompleteProfileLogsInWithoutTheDialog) {
    calls->DoLogin(false);
    const auto win = Win();
    EXPECT_EQ(std::count(win.begin(), win.end(), "loginDialog"), 0);
    EXPECT_EQ(win.back(), "profile [Office]");
    EXPECT_EQ(trace.Count("h:preLogin 201 presenceOnly=0 resubscribe=0"), 1u);
    EXPECT_EQ(calls->StoredLogin().password, "1234");
}

TEST_F(MakeCallTest, TheLoginDialogDecidesWhenItIsShown) {
    struct Case {
        bool autoLogin;
        bool force;
        bool complete;
        ILoginDialogs::Result result;
        bool dialog;
        bool login;
    };
    using R = ILoginDialogs::Result;
    // The dialog is skipped only for autoLogin, not forced and complete; once it is shown, only
    // kOk logs in, except that an incomplete profile under autoLogin also logs in on kOther.
    const Case cases[] = {
        {false, false, true, R::kOk, true, true},       {false, false, true, R::kCancel, true, false},
        {false, false, true, R::kOther, true, false},   {true, true, true, R::kOk, true, true},
        {true, false, false, R::kOk, true, true},       {true, false, false, R::kCancel, true, false},
        {true, false, false, R::kOther, true, true},
    };
    for (const Case& c : cases) {
        settings.autoLogin = c.autoLogin;
        // Emptying the PIN is what makes the profile incomplete here.
        Profile().AuthPin = c.complete ? "1234" : "";
        dialogs.result = c.result;
        trace.Clear();
        calls->DoLogin(c.force);
        const auto win = Win();
        const bool shown = std::count(win.begin(), win.end(), "loginDialog") == 1;
        EXPECT_EQ(shown, c.dialog) << c.autoLogin << c.force << c.complete << int(c.result);
        EXPECT_EQ(trace.With("h:preLogin").size(), c.login ? 1u : 0u)
            << c.autoLogin << c.force << c.complete << int(c.result);
    }
}

TEST_F(MakeCallTest, PortChangesInTheLoginDialogAskForARestartInstead) {
    settings.autoLogin = false;
    // A local SIP port change made inside the dialog ends in a restart notice with no login; the
    // tray menu is blocked only while the dialog is open.
    dialogs.whileOpen = [this] { Profile().SIPPortLocal = 5099; };
    calls->DoLogin(true);
    EXPECT_EQ(Win(), (std::vector<std::string>{"tray blocked", "loginDialog", "tray free", "restartNotice"}));
    EXPECT_TRUE(trace.With("h:preLogin").empty());
}

TEST_F(MakeCallTest, DeskPhoneModeOnlySubscribesAndRaisesTheColumns) {
    settings.infoColumns = 1;
    calls->DoLogin(false);
    trace.Clear();

    // Switching to desk mode raises infoColumns from 1 to 2 and sends exactly one presence-only
    // subscribe.
    calls->SetPhoneMode(false);
    EXPECT_FALSE(settings.SoftPhoneMode);
    EXPECT_EQ(settings.infoColumns, 2);
    EXPECT_EQ(trace.With("h:DoSubscribe").size(), 1u);
    EXPECT_EQ(trace.Count("h:DoSubscribe 201 presenceOnly=1 resubscribe=0"), 1u);
    EXPECT_EQ(Win(), (std::vector<std::string>{"mode desk", "layout", "arrange desk"}));

    trace.Clear();
    calls->SetPhoneMode(false);  // already there
    EXPECT_TRUE(trace.Lines().empty());

    // A login in desk-phone mode subscribes and never registers.
    calls->DoLogin(false);
    EXPECT_EQ(trace.Count("h:DoSubscribe 201 presenceOnly=0 resubscribe=0"), 1u);
    EXPECT_TRUE(trace.With("h:preLogin").empty());

    // Returning to soft mode restores one column and logs in again through preLogin.
    trace.Clear();
    calls->SetPhoneMode(true);
    EXPECT_EQ(settings.infoColumns, 1);
    EXPECT_EQ(trace.Count("h:preLogin 201 presenceOnly=0 resubscribe=0"), 1u);
    EXPECT_EQ(Win(), (std::vector<std::string>{"mode soft", "layout", "arrange soft"}));
}

TEST_F(MakeCallTest, ChoosingAProfileLogsInWithItUnlessItIsActive) {
    ConnectionProfile home = Profile();
    home.ProfileName = "Home & Away";
    home.AuthExt = "301";
    settings.profiles.push_back(home);

    // Menu ids are 7000 plus the profile index; choosing the active profile 0 is handled but
    // changes nothing.
    EXPECT_TRUE(calls->OnSelectProfile(7000));
    EXPECT_TRUE(trace.Lines().empty());

    EXPECT_TRUE(calls->OnSelectProfile(7001));
    EXPECT_EQ(settings.ActiveProfile, 1);
    EXPECT_EQ(trace.Count("h:preLogin 301 presenceOnly=0 resubscribe=0"), 1u);
    EXPECT_EQ(Win().back(), "profile [Home & Away]");

    trace.Clear();
    // Ids past the list but still in the menu's range are handled and ignored; 7101 lies outside
    // that range, so it is reported as not handled.
    EXPECT_TRUE(calls->OnSelectProfile(7005));  // past the list: nothing
    EXPECT_FALSE(calls->OnSelectProfile(7101));
    EXPECT_EQ(settings.ActiveProfile, 1);
    EXPECT_TRUE(trace.Lines().empty());

    QMenu menu;
    AttachConnectionMenu(menu, *calls);
    emit menu.aboutToShow();
    const auto actions = menu.actions();
    ASSERT_EQ(actions.size(), 2);
    EXPECT_EQ(actions[0]->text(), "Office");
    EXPECT_FALSE(actions[0]->isChecked());
    // Qt treats a single & as a mnemonic, so it is doubled in the action text.
    EXPECT_EQ(actions[1]->text(), "Home && Away");
    EXPECT_TRUE(actions[1]->isChecked());
    actions[0]->trigger();
    EXPECT_EQ(settings.ActiveProfile, 0);
    // The menu is rebuilt on each aboutToShow rather than appended to, and the check mark follows
    // the active profile.
    emit menu.aboutToShow();
    EXPECT_EQ(menu.actions().size(), 2);
    EXPECT_TRUE(menu.actions()[0]->isChecked());
}

TEST_F(MakeCallTest, ConnectionSettingsPassDtmfChangesAndLogInAfterAProfileChange) {
    dialogs.whileOpen = [this] { Profile().dtmfPayload = 96; };
    calls->OnConnectionSettings();
    // A DTMF payload change is passed straight to the handler without logging in again.
    EXPECT_EQ(trace.Count("h:SetDtmfOptions 111 96"), 1u);
    EXPECT_TRUE(trace.With("h:preLogin").empty());
    EXPECT_EQ(Win(), (std::vector<std::string>{"tray blocked", "settingsDialog", "tray free"}));

    trace.Clear();
    dialogs.whileOpen = [this] { Profile().ProfileName = "Office 2"; };
    calls->OnConnectionSettings();
    // After a profile name change the only SetDtmfOptions call is the one the login makes.
    EXPECT_EQ(trace.With("h:SetDtmfOptions").size(), 1u);  // the login's own
    EXPECT_EQ(trace.Count("h:preLogin 201 presenceOnly=0 resubscribe=0"), 1u);
    EXPECT_EQ(Win().back(), "tray free");
}

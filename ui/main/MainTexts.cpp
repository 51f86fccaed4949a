/*
 * Holds the main window's text table and fills in the line-button caption. MainTexts builds the
 * table once and returns the same vector on every call, so callers walk the rows in the order
 * written here. FormatLineCaption is for the LineButtons row's text and puts one line number into
 * it.
 */
#include "ui/main/MainTexts.h"

#include "ui/main/CommandIds.h"

// The MenuPopup args count 0 to 3 in the order File, Action, View, Help. The ActionSubmenu args 8,
// 9 and 10 follow the eight command rows listed before Status under Action. kShowQueues has two
// rows, a CaptionAndTip one and a later Tip-only one with a different key, so its tip is set
// twice.
const std::vector<MainText>& MainTexts() {
    using P = MainText::Place;
    // The function-local static is built only on the first call, and C++ makes that first
    // initialisation thread-safe. Rows without a fourth value (the title, line buttons and list
    // titles) get arg 0.
    static const std::vector<MainText> texts = {
        {"main.title", "Tevra VoIP Client", P::WindowTitle},
        {"main.act.file.cpt", "&File", P::MenuPopup, 0},
        {"main.act.hide.cpt", "&Hide", P::Caption, cmd::kHide},
        {"main.act.login.cpt", "&Login...", P::Caption, cmd::kLogin},
        {"main.act.set.cpt", "&Settings...", P::Caption, cmd::kSettings},
        {"main.act.speeddl.cpt", "Speed &Dials...", P::Caption, cmd::kSpeedDials},
        {"main.act.pref.cpt", "&Preferences...", P::Caption, cmd::kPreferences},
        {"main.act.exit.cpt", "&Exit", P::Caption, cmd::kExit},
        {"main.act.act.cpt", "&Action", P::MenuPopup, 1},
        {"main.act.call.cpt", "&Make Call", P::CaptionAndTip, cmd::kMakeCall},
        {"main.act.hgup.cpt", "&Hang Up", P::CaptionAndTip, cmd::kHangUp},
        {"main.act.trans.cpt", "&Transfer Call", P::CaptionAndTip, cmd::kBlindTransfer},
        {"dlg.xfer.attended", "Attended Transfer", P::CaptionAndTip, cmd::kAttendedTransfer},
        {"dlg.xfer.voicemail", "Transfer To &Voice mail", P::CaptionAndTip, cmd::kVoiceMail},
        {"main.act.hold.cpt", "H&old", P::CaptionAndTip, cmd::kHold},
        {"main.act.rec.cpt", "&Record Call", P::CaptionAndTip, cmd::kRecord},
        {"main.act.mute.cpt", "M&ute", P::Caption, cmd::kMute},
        {"main.act.stat.cpt", "&Status", P::ActionSubmenu, 8},
        {"main.act.online.cpt", "&Online", P::CaptionAndTip, cmd::kOnline},
        {"main.act.away.cpt", "&Away", P::CaptionAndTip, cmd::kAway},
        {"main.act.queue.cpt", "&Queue", P::ActionSubmenu, 9},
        {"main.act.connx.cpt", "Connections", P::ActionSubmenu, 10},
        {"main.act.linque.cpt", "Logged &In to All Queues", P::Caption, cmd::kQueueLogin},
        {"main.act.loutque.cpt", "Logged &Out of All Queues", P::Caption, cmd::kQueueLogout},
        {"main.act.view.cpt", "&View", P::MenuPopup, 2},
        {"main.act.shext.cpt", "Show &Extensions", P::CaptionAndTip, cmd::kShowExtensions},
        {"main.act.shspeedd.cpt", "Show &Speed Dials", P::CaptionAndTip, cmd::kShowSpeedDials},
        {"main.act.shlin.cpt", "Show &Lines", P::CaptionAndTip, cmd::kShowLines},
        {"main.act.shque.cpt", "Show &Queues", P::CaptionAndTip, cmd::kShowQueues},
        {"main.act.clmnadd.cpt", "&Add Column", P::CaptionAndTip, cmd::kAddColumn},
        {"main.act.clmnrem.cpt", "&Remove Column", P::CaptionAndTip, cmd::kRemoveColumn},
        {"main.act.shhist.cpt", "Show &History...", P::Caption, cmd::kHistory},
        {"main.act.shqueues.cpt", "Show &Queues", P::Tip, cmd::kShowQueues},
        {"main.act.help.cpt", "&Help", P::MenuPopup, 3},
        {"main.act.helponline.cpt", "&Online Help...", P::Caption, cmd::kOnlineHelp},
        {"main.act.helpabout.cpt", "&About...", P::Caption, cmd::kAbout},
        {"main.act.dphone.tip", "Desk Phone Mode", P::Tip, cmd::kDeskPhoneMode},
        {"main.act.sphone.tip", "Handset Mode", P::Tip, cmd::kSoftPhoneMode},
        {"main.act.next.tip", "Next Page", P::CaptionAndTip, cmd::kNextPage},
        {"main.act.prev.tip", "Prev Page", P::CaptionAndTip, cmd::kPrevPage},
        {"main.btn.line", "Line &%d", P::LineButtons},
        {"main.btn.hld", "&Hold", P::Button, cmd::kHold},
        {"main.btn.trans", "&Transfer", P::Button, cmd::kTransferMode},
        {"main.btn.hist", "Hi&story", P::Button, cmd::kHistory},
        {"main.btn.mute", "&Mute", P::Button, cmd::kMute},
        {"main.list.dn", "DN", P::ListNumberTitle},
        {"main.list.desc", "Description", P::ListDescriptionTitle},
    };
    // The reference stays valid for the rest of the program because the vector is static.
    return texts;
}

// Only the first "%d" is replaced: "Line &%d" with 2 gives "Line &2", and "Line &%d %d" with 3
// gives "Line &3 %d". A text without "%d", or an empty one, comes back unchanged.
std::string FormatLineCaption(const std::string& format, int line) {
    // A translated text is data: only the one "%d" is filled, never passed to printf.
    std::string out = format;
    const size_t at = out.find("%d");
    // Two characters are replaced, the "%" and the "d"; std::to_string keeps the minus sign of a
    // negative number.
    if (at != std::string::npos) out.replace(at, 2, std::to_string(line));
    return out;
}

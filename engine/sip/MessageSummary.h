#pragma once
// The message-waiting summary a mailbox server sends (application/
// simple-message-summary): the status line, the account and the voice
// message counts. Other message classes are read over, not kept.
#include <string>

namespace sip {

struct MessageSummary {
    bool waiting = false;       // "Messages-Waiting: yes"
    std::string account;        // "Message-Account", empty when absent
    bool hasVoice = false;      // a "Voice-Message" line was present
    int voiceNew = 0;
    int voiceOld = 0;
    int voiceUrgentNew = 0;
    int voiceUrgentOld = 0;
};

// False for a body that is not a summary: no "Messages-Waiting" line with
// yes or no, or a "Voice-Message" line whose counts do not read.
bool ParseMessageSummary(const std::string& body, MessageSummary& out);

}  // namespace sip

/*
 * Text handling behind connection profiles: trimming and splitting the stored codecs list, merging
 * it with the codecs on offer, reading typed numbers, and turning a profile into the ordered
 * key/value changes of its "Connection<i>" section. SetServerAddress and the merge functions fill
 * profile fields, while AppendChanges and JoinedCodecs turn them back into text, with integers in
 * decimal and booleans as "1" or "0".
 */
#include "app/ConnectionProfile.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <set>

std::string TrimCodecName(const std::string& text) {
    const char* white = " \t\r\n\v\f";
    size_t begin = text.find_first_not_of(white);
    if (begin == std::string::npos) return {};
    size_t end = text.find_last_not_of(white);
    return text.substr(begin, end - begin + 1);
}

namespace {

std::string Bool(bool value) { return value ? "1" : "0"; }

}  // namespace

// The digits are scanned by hand, so trailing junk and overflow never throw: " 12ab" gives 12,
// while "-" and "abc" give 0.
int32_t ReadDecimal(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    int64_t value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        // The running value stops at INT32_MAX + 1, so it cannot overflow however many digits
        // follow, and INT32_MIN stays reachable. "-99999999999" caps at 2147483648, negates to
        // -2147483648 and survives the clamp; "+99999999999" clamps to 2147483647.
        value = std::min<int64_t>(value * 10 + (text[i] - '0'), int64_t{INT32_MAX} + 1);
    }
    if (negative) value = -value;
    return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

void ConnectionProfile::SetServerAddress(const std::string& text) {
    // The last colon splits the text: "host:5061" gives server "host" and port 5061, "host:" gives
    // port 0, and with several colons everything before the last one stays in the server.
    size_t colon = text.rfind(':');
    if (colon == std::string::npos) {
        SIPServer = text;
        return;
    }
    SIPServer = text.substr(0, colon);
    SIPPortSrv = ReadDecimal(text.substr(colon + 1));
}

std::string ConnectionProfile::SectionName(size_t index) { return "Connection" + std::to_string(index); }

std::string ConnectionProfile::JoinedCodecs() const {
    std::string joined;
    for (size_t i = 0; i < codecs.size(); ++i) {
        if (i) joined += ';';
        joined += codecs[i];
    }
    return joined;
}

void ConnectionProfile::AppendChanges(size_t index, std::vector<platform::IniChange>& changes) const {
    const std::string section = SectionName(index);
    auto put = [&](const char* key, const std::string& value) { changes.push_back({section, key, value}); };
    auto num = [&](const char* key, int32_t value) { put(key, std::to_string(value)); };
    put("ProfileName", ProfileName);
    put("SIPServer", SIPServer);
    num("SIPPortSrv", SIPPortSrv);
    num("SIPPortLocal", SIPPortLocal);
    put("AuthExt", AuthExt);
    put("AuthPin", AuthPin);
    put("AuthId", AuthId);
    put("AuthAccount", AuthAccount);
    put("AuthPwd", AuthPwd);
    num("RTPPortFirst", RTPPortFirst);
    num("RTPPortLast", RTPPortLast);
    num("TAPIPort", TAPIPort);
    put("STUNServer", STUNServer);
    num("AuthMode", AuthMode);
    put("useLocalIP", Bool(useLocalIP));
    put("useTCP", Bool(useTCP));
    put("UseBridge", Bool(UseBridge));
    put("BridgeHost", BridgeHost);
    num("BridgePort", BridgePort);
    put("BridgeRemoteHost", BridgeRemoteHost);
    num("BridgeRemotePort", BridgeRemotePort);
    num("BridgeRemoteID", BridgeRemoteID);
    put("BridgeRemotePassword", BridgeRemotePassword);
    put("dtmfSupportRfc", Bool(dtmfSupportRfc));
    put("dtmfSupportInband", Bool(dtmfSupportInband));
    put("dtmfSupportSipinfo", Bool(dtmfSupportSipinfo));
    num("dtmfPayload", dtmfPayload);
    put("codecs", JoinedCodecs());
}

std::vector<std::string> SplitCodecNames(const std::string& stored) {
    std::vector<std::string> named;
    size_t start = 0;
    // The <= lets the word after the last ";" still be read, so "G711; ;GSM" gives G711 and GSM,
    // with the blank middle word dropped. When find fails, end is the text's length and start
    // moves one past it, which ends the loop. An empty text gives an empty list.
    while (start <= stored.size()) {
        size_t end = std::min(stored.find(';', start), stored.size());
        std::string word = TrimCodecName(stored.substr(start, end - start));
        if (!word.empty()) named.push_back(word);
        start = end + 1;
    }
    return named;
}

std::vector<std::string> MergeCodecList(const std::string& stored, const std::vector<std::string>& offered) {
    // Example: stored "GSM;OLD" with offered {"G711","GSM"} gives {"GSM","G711"}. GSM is kept from
    // the file, OLD is dropped because it is no longer offered, and G711 is appended. A stored
    // name that is still offered appears as often as it is repeated.
    const std::vector<std::string> named = SplitCodecNames(stored);
    std::set<std::string> available;
    for (const std::string& name : offered) available.insert(TrimCodecName(name));
    const std::set<std::string> namedSet(named.begin(), named.end());

    std::vector<std::string> list;
    for (const std::string& word : named) {
        if (available.count(word)) list.push_back(word);
    }
    for (const std::string& name : offered) {
        std::string trimmed = TrimCodecName(name);
        if (!trimmed.empty() && !namedSet.count(trimmed)) list.push_back(trimmed);
    }
    return list;
}

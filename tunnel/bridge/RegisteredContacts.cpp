#include "tunnel/bridge/RegisteredContacts.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cctype>
#include <optional>
#include <unordered_set>
#include <utility>
#include <sstream>
#include <string_view>
#include <vector>

namespace tunnel {
namespace {

constexpr int64_t kDefaultExpires = 3600;
// Bindings of one contact address (the same phone logged in again and
// again without removing its last one): past that, the one that ends
// soonest goes.
constexpr size_t kBindingsPerContact = 16;

// The first line of a saved table; another first line is another file.
constexpr const char* kSaveHeader = "tevra-registered-contacts 1";
// Bounds of what a saved line may hold.
constexpr size_t kLongestField = 1024;
constexpr int64_t kLongestLifetime = int64_t{10} * 365 * 24 * 3600;

// Bytes that need no escape in a saved field.
bool Plain(unsigned char c) {
    return std::isalnum(c) || c == '.' || c == '-' || c == '_' || c == '~' || c == '@' || c == ':' || c == '+' ||
           c == '[' || c == ']';
}

std::string Escaped(const std::string& text) {
    static const char* const kHex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (Plain(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out.empty() ? "%" : out;  // a lone "%": the empty text
}

std::optional<std::string> Unescaped(std::string_view text) {
    if (text == "%") return std::string();
    std::string out;
    out.reserve(text.size());
    auto hex = [](unsigned char c) { return std::isdigit(c) ? c - '0' : std::tolower(c) - 'a' + 10; };
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c != '%') {
            if (!Plain(c)) return std::nullopt;
            out += static_cast<char>(c);
            continue;
        }
        if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(text[i + 2])))
            return std::nullopt;
        out += static_cast<char>(hex(static_cast<unsigned char>(text[i + 1])) * 16 +
                                 hex(static_cast<unsigned char>(text[i + 2])));
        i += 2;
    }
    return out;
}

// A decimal number of at most `digits` digits (at most 18), nothing else.
std::optional<int64_t> Number(std::string_view text, size_t digits) {
    if (text.empty() || text.size() > digits) return std::nullopt;
    int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// A number of seconds as an Expires header or parameter gives it.
std::optional<int64_t> Seconds(const std::string& text) {
    const std::string digits = text.substr(0, text.find_first_not_of("0123456789"));
    if (digits.empty() || digits.size() > 9) return std::nullopt;
    return std::stoll(digits);
}

// The URI of a Contact value: within its angle brackets, or, without them,
// up to its first parameter, as every parameter is then the contact's own
// (an expires among them), none the URI's.
std::string ContactUri(const std::string& value) {
    if (value.find('<') != std::string::npos) return value;
    const size_t at = value.find('@');
    return value.substr(0, value.find(';', at == std::string::npos ? 0 : at));
}

// The value of the contact's own expires parameter, if any (without angle
// brackets, every parameter is the contact's).
std::optional<int64_t> ContactExpires(const std::string& value) {
    const size_t close = value.find('>');
    std::string params = value.substr(close == std::string::npos ? 0 : close + 1);
    std::transform(params.begin(), params.end(), params.begin(), [](unsigned char c) { return std::tolower(c); });
    const size_t at = params.find(";expires=");
    if (at == std::string::npos) return std::nullopt;
    return Seconds(params.substr(at + 9));
}

// Whether two bindings (as bindingOf writes them) name one contact as RFC
// 3261 compares URIs: the same scheme, user, host and port, and the same
// value of each parameter both name; a parameter in one alone counts only
// when it is one that changes where requests go. A registrar that adds a
// parameter of its own to the contact it lists still lists the one asked.
bool SameContact(const std::string& a, const std::string& b) {
    const auto split = [](const std::string& binding) {
        std::map<std::string, std::string> params;
        size_t at = binding.find(';');
        const std::string base = binding.substr(0, at);
        while (at != std::string::npos) {
            const size_t end = binding.find(';', at + 1);
            const std::string param = binding.substr(at + 1, end == std::string::npos ? end : end - at - 1);
            const size_t equals = param.find('=');
            params.emplace(param.substr(0, equals), equals == std::string::npos ? "" : param.substr(equals + 1));
            at = end;
        }
        return std::pair{base, params};
    };
    const auto [baseA, paramsA] = split(a);
    const auto [baseB, paramsB] = split(b);
    if (baseA != baseB) return false;
    for (const char* significant : {"user", "ttl", "method", "maddr", "transport"})
        if (paramsA.count(significant) != paramsB.count(significant)) return false;
    for (const auto& [name, value] : paramsA)
        if (auto other = paramsB.find(name); other != paramsB.end() && other->second != value) return false;
    return true;
}

}  // namespace

std::string RegisteredContacts::keyOf(const SipUri& uri) {
    std::string host = uri.host;
    std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
    return uri.user + "@" + host + ":" + std::to_string(uri.port ? uri.port : 5060);
}

std::string RegisteredContacts::bindingOf(const SipUri& uri) {
    auto lower = [](std::string text) {
        std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
        return text;
    };
    std::vector<std::string> params;
    for (size_t at = 0; at < uri.params.size();) {
        size_t end = at;
        for (bool quoted = false; end < uri.params.size() && (quoted || uri.params[end] != ';'); ++end)
            if (uri.params[end] == '"') quoted = !quoted;
        if (end > at) params.push_back(lower(uri.params.substr(at, end - at)));
        at = end + 1;
    }
    std::sort(params.begin(), params.end());
    // A port left out is not the default one written out: a registrar
    // holds them apart.
    std::string binding = lower(uri.scheme) + ":" + uri.user + "@" + lower(uri.host) + ":" +
                          (uri.port ? std::to_string(uri.port) : std::string());
    for (const std::string& param : params) binding += ";" + param;
    return binding;
}

void RegisteredContacts::settle(Entry& entry, int64_t nowSeconds) {
    std::erase_if(entry.bindings, [&](const auto& binding) { return binding.second <= nowSeconds; });
    if (entry.restoredExpiry <= nowSeconds) entry.restoredExpiry = 0;
    entry.expiry = entry.restoredExpiry;
    for (const auto& [binding, expiry] : entry.bindings) entry.expiry = std::max(entry.expiry, expiry);
}

RegisteredContacts::Asked RegisteredContacts::asked(const SipMessage& request) {
    Asked asked;
    int64_t expires = kDefaultExpires;
    if (auto header = request.header("Expires"))
        if (auto seconds = Seconds(*header)) expires = *seconds;
    for (const std::string& value : request.values(SipMessage::List::Contact)) {
        auto uri = SipUri::parse(ContactUri(value));
        if (!uri) continue;  // "*" among them
        asked.bindings.push_back({keyOf(*uri), bindingOf(*uri), ContactExpires(value).value_or(expires)});
    }
    return asked;
}

size_t RegisteredContacts::Asked::bytes() const {
    size_t total = sizeof(Asked);
    for (const Binding& binding : bindings) total += sizeof(Binding) + binding.key.size() + binding.binding.size();
    return total;
}

bool RegisteredContacts::learn(const SipMessage& request, const PeerLinkHolder& office, int64_t nowSeconds,
                               const std::string& address) {
    return learnAs(asked(request), nullptr, office, nowSeconds, address);
}

bool RegisteredContacts::learn(const Asked& asked, const SipMessage& accepted, const PeerLinkHolder& office,
                               int64_t nowSeconds, const std::string& address) {
    const std::vector<std::string> values = accepted.values(SipMessage::List::Contact);
    if (values.empty()) return learnAs(asked, nullptr, office, nowSeconds, address);
    // The lifetime the registrar gives each binding it lists; -1: as asked.
    int64_t expires = -1;
    if (auto header = accepted.header("Expires"))
        if (auto seconds = Seconds(*header)) expires = *seconds;
    std::map<std::string, int64_t> listed;
    for (const std::string& value : values)
        if (auto uri = SipUri::parse(ContactUri(value)))
            listed.emplace(bindingOf(*uri), ContactExpires(value).value_or(expires));
    return learnAs(asked, &listed, office, nowSeconds, address);
}

bool RegisteredContacts::learnAs(const Asked& asked, const std::map<std::string, int64_t>* listed,
                                 const PeerLinkHolder& office, int64_t nowSeconds, const std::string& address) {
    if (!office) return false;
    bool moved = false;
    std::vector<PeerLinkHolder> replaced;  // released outside the lock
    std::lock_guard guard(lock_);
    for (const Asked::Binding& binding : asked.bindings) {
        int64_t lifetime = binding.lifetime;
        if (listed) {
            auto found = listed->find(binding.binding);
            if (found == listed->end())
                found = std::find_if(listed->begin(), listed->end(),
                                     [&](const auto& other) { return SameContact(binding.binding, other.first); });
            lifetime = found == listed->end() ? 0 : found->second < 0 ? binding.lifetime : found->second;
        }
        moved = apply(binding, lifetime, office, nowSeconds, address, replaced) || moved;
    }
    return moved;
}

bool RegisteredContacts::apply(const Asked::Binding& binding, int64_t lifetime, const PeerLinkHolder& office,
                               int64_t nowSeconds, const std::string& address, std::vector<PeerLinkHolder>& replaced) {
    bool moved = false;
    auto found = entries_.find(binding.key);
    if (lifetime <= 0) {
        // Only the binding named goes; another binding of the phone still
        // leads its calls here.
        if (found == entries_.end() || found->second.bindings.erase(binding.binding) == 0) return false;
        changed_ = true;
        settle(found->second, nowSeconds);
        if (found->second.expiry == 0) {
            replaced.push_back(std::move(found->second.link));
            entries_.erase(found);
            moved = true;
        }
        return moved;
    }
    if (found == entries_.end()) {
        makeRoom(nowSeconds);
        found = entries_.emplace(binding.key, Entry{}).first;
        moved = true;
    } else if (!sameOffice(found->second, *office)) {
        // The contact is another office's now: what the first held of it
        // goes with it.
        replaced.push_back(std::move(found->second.link));
        found->second = Entry{};
        moved = true;
    }
    Entry& entry = found->second;
    if (entry.link != office) replaced.push_back(std::exchange(entry.link, office));
    entry.name = office->name();
    entry.id = office->id();
    entry.instance = office->instance();
    entry.address = address;
    entry.bindings[binding.binding] = nowSeconds + lifetime;
    if (entry.bindings.size() > kBindingsPerContact)
        entry.bindings.erase(std::min_element(entry.bindings.begin(), entry.bindings.end(),
                                              [](const auto& a, const auto& b) { return a.second < b.second; }));
    settle(entry, nowSeconds);
    changed_ = true;
    return moved;
}

void RegisteredContacts::makeRoom(int64_t nowSeconds) {
    if (entries_.size() < capacity_) return;
    std::erase_if(entries_, [&](const auto& entry) { return entry.second.expiry <= nowSeconds; });
    if (entries_.size() < capacity_) return;
    auto oldest = std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
        return a.second.expiry < b.second.expiry;
    });
    entries_.erase(oldest);
    changed_ = true;
}

const RegisteredContacts::Entry* RegisteredContacts::find(const std::string& text, int64_t nowSeconds) {
    auto uri = SipUri::parse(text);
    if (!uri) return nullptr;
    auto found = entries_.find(keyOf(*uri));
    if (found == entries_.end() || found->second.expiry <= nowSeconds) return nullptr;
    return &found->second;
}

PeerLinkHolder RegisteredContacts::officeOf(const std::string& text, int64_t nowSeconds) {
    std::lock_guard guard(lock_);
    const Entry* entry = find(text, nowSeconds);
    return entry ? entry->link : PeerLinkHolder();
}

bool RegisteredContacts::sameOffice(const Entry& entry, const PeerLink& office) {
    if (entry.link.Get() == &office) return true;
    return entry.instance != 0 && entry.instance == office.instance() && entry.id == office.id() &&
           entry.name == office.name();
}

bool RegisteredContacts::sameOffice(const Entry& a, const Entry& b) {
    if (a.link && a.link == b.link) return true;
    return a.instance != 0 && a.instance == b.instance && a.id == b.id && a.name == b.name;
}

bool RegisteredContacts::registeredThrough(const std::string& text, const PeerLink& office, int64_t nowSeconds) {
    std::lock_guard guard(lock_);
    const Entry* entry = find(text, nowSeconds);
    return entry && sameOffice(*entry, office);
}

bool RegisteredContacts::registeredThroughAnother(const std::string& text, const PeerLink& office,
                                                  const std::string& address, int64_t nowSeconds) {
    std::lock_guard guard(lock_);
    const Entry* entry = find(text, nowSeconds);
    if (!entry || sameOffice(*entry, office)) return false;
    if (!address.empty() && entry->address == address) return false;
    // Another office's contact; whether it is more than a former name of
    // this one shows in the rest of the table.
    for (const auto& [key, other] : entries_)
        if (other.expiry > nowSeconds && &other != entry && !sameOffice(other, *entry)) return true;
    return false;
}

bool RegisteredContacts::takeChanged() {
    std::lock_guard guard(lock_);
    return std::exchange(changed_, false);
}

std::string RegisteredContacts::save(int64_t nowSeconds) {
    // Copied under the lock and written out after it, so that the lookups
    // of the calls wait no longer than a copy.
    std::vector<std::pair<std::string, Entry>> kept;
    {
        std::lock_guard guard(lock_);
        kept.reserve(entries_.size());
        for (const auto& [key, entry] : entries_)
            if (entry.instance != 0 && entry.expiry > nowSeconds)
                kept.emplace_back(key, Entry{.name = entry.name,
                                             .id = entry.id,
                                             .instance = entry.instance,
                                             .expiry = entry.expiry,
                                             .address = entry.address});
    }
    std::ostringstream out;
    out << kSaveHeader << "\n";
    for (const auto& [key, entry] : kept)
        out << entry.expiry << ' ' << entry.instance << ' ' << entry.id << ' ' << Escaped(entry.name) << ' '
            << Escaped(key) << ' ' << Escaped(entry.address) << "\n";
    return out.str();
}

RegisteredContacts::Restored RegisteredContacts::restore(const std::string& text, int64_t nowSeconds) {
    Restored result;
    const std::string_view all(text);
    size_t at = all.find('\n');
    if (all.substr(0, at) != kSaveHeader) {
        result.error = "not a table of registered contacts";
        return result;
    }
    // Read in one pass before anything is taken, keeping no more than the
    // table can hold (those that last longest), so a table far longer than
    // the room costs a heap step a line, not a search for the oldest entry
    // at every line past the room.
    using Read = std::pair<std::string, Entry>;
    auto laterFirst = [](const Read& a, const Read& b) { return a.second.expiry > b.second.expiry; };
    std::vector<Read> read;  // a heap whose top ends soonest
    std::unordered_set<std::string_view> keys;  // as saved; the first line of a contact counts
    while (at != std::string_view::npos && at + 1 < all.size()) {
        const size_t start = at + 1;
        at = all.find('\n', start);
        const std::string_view line = all.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
        std::string_view fields[6];
        size_t count = 0;
        bool tooMany = false;
        for (size_t i = 0; i < line.size();) {
            if (std::isspace(static_cast<unsigned char>(line[i]))) {
                ++i;
                continue;
            }
            size_t end = i;
            while (end < line.size() && !std::isspace(static_cast<unsigned char>(line[end]))) ++end;
            if (count == 6) {
                tooMany = true;
                break;
            }
            fields[count++] = line.substr(i, end - i);
            i = end;
        }
        if (count < 6 || tooMany || fields[3].size() > kLongestField * 3 || fields[4].size() > kLongestField * 3 ||
            fields[5].size() > kLongestField * 3) {
            ++result.refused;
            continue;
        }
        const auto expiry = Number(fields[0], 18);
        const auto instance = Number(fields[1], 10);
        const auto id = Number(fields[2], 10);
        const auto name = Unescaped(fields[3]);
        const auto key = Unescaped(fields[4]);
        const auto address = Unescaped(fields[5]);
        if (!expiry || !instance || !id || !name || !key || !address || *instance == 0 || *instance > UINT32_MAX ||
            *id > UINT32_MAX || key->empty() || key->size() > kLongestField || name->size() > kLongestField ||
            address->size() > kLongestField ||
            *expiry > nowSeconds + kLongestLifetime) {
            ++result.refused;
            continue;
        }
        if (*expiry <= nowSeconds || !keys.insert(fields[4]).second) continue;
        if (read.size() == capacity_) {
            if (capacity_ == 0 || *expiry <= read.front().second.expiry) continue;
            std::pop_heap(read.begin(), read.end(), laterFirst);
            read.pop_back();
        }
        read.emplace_back(std::move(*key), Entry{.name = std::move(*name),
                                                 .id = static_cast<uint32_t>(*id),
                                                 .instance = static_cast<uint32_t>(*instance),
                                                 .expiry = *expiry,
                                                 .address = std::move(*address),
                                                 .restoredExpiry = *expiry});
        std::push_heap(read.begin(), read.end(), laterFirst);
    }
    std::lock_guard guard(lock_);
    std::erase_if(read, [&](const Read& entry) { return entries_.count(entry.first) != 0; });
    std::erase_if(entries_, [&](const auto& entry) { return entry.second.expiry <= nowSeconds; });
    const size_t room = capacity_ > entries_.size() ? capacity_ - entries_.size() : 0;
    if (read.size() > room) {
        // Entries learned meanwhile take part of the room.
        std::nth_element(read.begin(), read.begin() + static_cast<std::ptrdiff_t>(room), read.end(), laterFirst);
        read.resize(room);
    }
    for (auto& [key, entry] : read) result.entries += entries_.emplace(std::move(key), std::move(entry)).second;
    return result;
}

size_t RegisteredContacts::size() {
    std::lock_guard guard(lock_);
    return entries_.size();
}

}  // namespace tunnel

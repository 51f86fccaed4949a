/*
 * Builds the desk-phone call URL from a profile's server, extension, PIN and number, fetches it
 * with libcurl, and turns the reply into a short status text. CallTrigger owns one worker thread
 * that takes queued requests in order. For each one it checks and builds the URL, logs it with the
 * PIN masked, performs the blocking GET and hands the result to the executor. The stopping_ flag
 * is shared with the transfer: the destructor sets it, curl's progress callback sees it and
 * aborts, and the worker then drops the callback.
 */
#include "ui/services/DeskPhoneCall.h"

#include <curl/curl.h>

#include <cctype>

#include "app/PhoneSettings.h"
#include "platform/AltSignalStack.h"
#include "platform/Log.h"
#include "platform/TextEncoding.h"

namespace deskphone {
namespace {

constexpr const char* kUserAgent = "TevraVoIPClient";

// The server text without a port of its own (the SIP server's setting may
// carry the SIP port); an IPv6 address keeps its brackets.
std::string HostOnly(const std::string& server) {
    // "host:5060" gives "host", and "[fe80::1]:5060" gives "[fe80::1]". On the path from Build,
    // IsPlainServer has already rejected a '[' with no ']'.
    if (!server.empty() && server.front() == '[') return server.substr(0, server.find(']') + 1);
    return server.substr(0, server.find(':'));
}

std::string Build(const Request& request, const std::string& pinText) {
    // A server that fails the check yields an empty URL, which Work logs as refused instead of
    // sending. With useIIS the server keeps any port it carries; otherwise the port is stripped
    // and kApiPort is used.
    if (!IsPlainServer(request.server)) return {};
    // The call trigger listens on its own port of the phone system's host.
    std::string url = request.useIIS ? "http://" + request.server + "/IVR/PbxAPI.aspx"
                                     : "http://" + HostOnly(request.server) + ":" + std::to_string(kApiPort) +
                                           "/PbxAPI.aspx";
    return url + "?func=make_call&from=" + PercentEncode(request.extension) + "&pin=" + pinText +
           "&to=" + PercentEncode(request.number);
}

struct Body {
    std::string bytes;
    bool full = false;
};

// Appends as much of this chunk as still fits. With 2000 bytes stored and a 100-byte chunk, room
// is 48, so 48 bytes are kept and full is set. Returning 0 then makes curl stop with a write
// error, which HttpGet accepts.
size_t Collect(char* data, size_t size, size_t count, void* user) {
    auto* body = static_cast<Body*>(user);
    size_t bytes = size * count;
    size_t room = kMaxReplyBytes - body->bytes.size();
    body->bytes.append(data, std::min(room, bytes));
    if (bytes > room) {
        // Enough to show: end the transfer here rather than read the rest.
        body->full = true;
        return 0;
    }
    return bytes;
}

// A non-zero return makes curl abort the transfer. With no cancel flag, this callback never aborts
// it.
int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* cancel = static_cast<const std::atomic<bool>*>(user);
    return cancel && cancel->load() ? 1 : 0;
}

// curl_global_init must run before any easy handle and is not thread-safe, so call_once guards it
// for both the constructor and HttpGet.
void InitCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

// Each other byte becomes '%' plus the hex digits of its high and low nibbles. A space gives
// "%20", and the UTF-8 bytes C3 A9 give "%C3%A9".
std::string PercentEncode(const std::string& value) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : value) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                     c == '.' || c == '_' || c == '~';
        if (plain) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0x0F]);
        }
    }
    return out;
}

bool IsPlainServer(const std::string& server) {
    if (server.empty() || server.size() > 255) return false;
    size_t hostEnd = server.size();
    size_t portStart = std::string::npos;
    if (server[0] == '[') {  // [IPv6]
        size_t close = server.find(']');
        if (close == std::string::npos || close == 1) return false;
        for (size_t i = 1; i < close; ++i) {
            if (!std::isxdigit(static_cast<unsigned char>(server[i])) && server[i] != ':' && server[i] != '.') return false;
        }
        if (close + 1 < server.size()) {
            if (server[close + 1] != ':') return false;
            portStart = close + 2;
        }
    } else {
        size_t colon = server.find(':');
        if (colon != std::string::npos) {
            hostEnd = colon;
            portStart = colon + 1;
        }
        if (hostEnd == 0) return false;
        for (size_t i = 0; i < hostEnd; ++i) {
            unsigned char c = static_cast<unsigned char>(server[i]);
            if (!std::isalnum(c) && c != '-' && c != '.') return false;
        }
    }
    if (portStart != std::string::npos) {
        std::string port = server.substr(portStart);
        // Allowing at most five digits keeps stoi within int range before the 65535 check.
        if (port.empty() || port.size() > 5) return false;
        for (char c : port) {
            if (c < '0' || c > '9') return false;
        }
        if (std::stoi(port) > 65535) return false;
    }
    return true;
}

std::string BuildUrl(const Request& request) { return Build(request, PercentEncode(request.pin)); }

std::string UrlForLog(const Request& request) { return Build(request, "***"); }

std::string PlainReplyText(const std::string& bytes) {
    std::string text = bytes.substr(0, kMaxReplyBytes);
    // A UTF-8 character the cut split in two is dropped rather than turning
    // the whole reply into Windows-1252 guesses.
    if (bytes.size() > kMaxReplyBytes) {
        // Walks back at most three bytes to the last lead byte. If the text ends in E2 82, back 1
        // is a continuation byte, and back 2 is E2, whose length 3 exceeds 2, so both bytes are
        // cut. A complete final character has a length equal to back and stays.
        for (size_t back = 1; back <= 3 && back <= text.size(); ++back) {
            unsigned char c = static_cast<unsigned char>(text[text.size() - back]);
            if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
            size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
            if (length > back) text.resize(text.size() - back);
            break;
        }
    }
    text = platform::DecodeTextFile(text);
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    }
    return text;
}

Result HttpGet(const std::string& url, const HttpOptions& options, const std::atomic<bool>* cancel) {
    Result result;
    if (url.empty()) return result;
    InitCurlOnce();
    CURL* curl = curl_easy_init();
    if (!curl) return result;

    Body body;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // NOSIGNAL keeps curl from using signals for its timeouts, as a worker thread needs.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, kUserAgent);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connectTimeout.count()));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(options.totalTimeout.count()));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    // Progress callbacks are off by default; turning them on is what lets the cancel flag reach a
    // running transfer.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, Progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, cancel);

    CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);

    // A write error counts only when Collect caused it by filling the cap.
    bool transferred = code == CURLE_OK || (code == CURLE_WRITE_ERROR && body.full);
    if (!transferred) {
        platform::Log(1, "DeskPhone call request failed: %s\n", curl_easy_strerror(code));
        return result;
    }
    if (status < 200 || status > 299) {
        platform::Log(1, "DeskPhone call request failed: HTTP status %ld\n", status);
        return result;
    }
    // ok needs both a 2xx status and a non-empty body. The status stays 0 when no response
    // arrived.
    result.ok = !body.bytes.empty();
    result.reply = PlainReplyText(body.bytes);
    return result;
}

std::string StatusText(const Result& result, const CPhoneSettings& settings) {
    if (result.ok) return result.reply;
    return settings.GetString("main.dsp.err.httpfail",
                              "Deskphone mode requires http access to trigger calls from remote locations");
}

CallTrigger::CallTrigger(Executor executor, HttpOptions options)
    : executor_(std::move(executor)), options_(options) {
    InitCurlOnce();
    worker_ = std::thread([this] {
        platform::AltSignalStack crashStack;
        Work();
    });
}

CallTrigger::~CallTrigger() {
    {
        std::lock_guard guard(lock_);
        // With the queue cleared and stopping_ set under the lock, Work's wait returns and no
        // queued job starts. A GET in flight sees the same flag through Progress.
        stopping_ = true;
        queue_.clear();
    }
    wake_.notify_all();
    worker_.join();
}

void CallTrigger::MakeCall(Request request, Done done) {
    {
        std::lock_guard guard(lock_);
        queue_.emplace_back(std::move(request), std::move(done));
    }
    wake_.notify_all();
}

void CallTrigger::Work() {
    for (;;) {
        std::pair<Request, Done> job;
        {
            std::unique_lock guard(lock_);
            wake_.wait(guard, [this] { return stopping_ || !queue_.empty(); });
            // Checked before a job is taken, so jobs left after stopping never run.
            if (stopping_) return;
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        const Request& request = job.first;
        std::string url = BuildUrl(request);
        Result result;
        if (url.empty()) {
            platform::Log(1, "DeskPhone call request refused: server \"%s\" is not a host name or address\n",
                          request.server.c_str());
        } else {
            platform::Log(1, "DeskPhone call request %s\n", UrlForLog(request).c_str());
            result = HttpGet(url, options_, &stopping_);
        }
        // Once stopping, the callback is dropped even if the request finished.
        if (stopping_) return;
        if (job.second) {
            // Without an executor, the callback runs on the worker thread. The result is copied
            // into the posted task so it outlives this loop iteration.
            if (executor_) executor_([done = std::move(job.second), result] { done(result); });
            else job.second(result);
        }
    }
}

}  // namespace deskphone

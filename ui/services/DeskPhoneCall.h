#pragma once
// The desk-phone call trigger: in desk-phone mode a call is placed by asking
// the phone system over HTTP to ring the user's desk phone and connect it to
// the number. The request runs on a worker thread of its own, so the window
// never waits for the network; its result is handed to the caller's executor.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class CPhoneSettings;

namespace deskphone {

inline constexpr int kApiPort = 5484;
inline constexpr size_t kMaxReplyBytes = 2048;

struct Request {
    std::string server;     // the profile's SIP server: a host name or address, with an optional ":port"
    std::string extension;  // the profile's AuthExt
    std::string pin;        // the profile's AuthPin; never logged
    std::string number;
    bool useIIS = false;    // the phone system's API behind the web server's /IVR path, default port
};

// "http://SERVER:5484/PbxAPI.aspx?func=make_call&from=EXT&pin=PIN&to=NUMBER", or with
// useIIS "http://SERVER/IVR/PbxAPI.aspx?..."; every value percent-encoded. Empty
// when the server is not a plain host (a "/", "@", "?" or blank could send the
// request, and the PIN, somewhere else).
std::string BuildUrl(const Request& request);
// The same with the PIN replaced by "***", for the log.
std::string UrlForLog(const Request& request);
// Every byte but A-Z a-z 0-9 - . _ ~ as %XX.
std::string PercentEncode(const std::string& value);
bool IsPlainServer(const std::string& server);

struct Result {
    bool ok = false;    // a 2xx answer with at least one byte of body
    std::string reply;  // at most kMaxReplyBytes of the body as plain UTF-8 text
};

struct HttpOptions {
    std::chrono::milliseconds connectTimeout{5000};
    std::chrono::milliseconds totalTimeout{10000};
};

// One GET, blocking the calling thread for at most the total time-out (or
// until cancel becomes true). Redirects are followed within http and https.
Result HttpGet(const std::string& url, const HttpOptions& options, const std::atomic<bool>* cancel = nullptr);

// At most kMaxReplyBytes of the bytes, as UTF-8 (a character cut at the end is
// dropped; text that is not UTF-8 is read as Windows-1252), control characters
// turned into spaces, so the status line shows it as the plain text it is.
std::string PlainReplyText(const std::string& bytes);

// What the status line shows for a result: the reply, or "main.dsp.err.httpfail".
std::string StatusText(const Result& result, const CPhoneSettings& settings);

class CallTrigger {
public:
    using Executor = std::function<void(std::function<void()>)>;
    using Done = std::function<void(const Result&)>;

    explicit CallTrigger(Executor executor, HttpOptions options = {});
    // Cancels a request in flight and drops queued ones; their callbacks never run.
    ~CallTrigger();
    CallTrigger(const CallTrigger&) = delete;
    CallTrigger& operator=(const CallTrigger&) = delete;

    // Queued behind any request still running; done runs through the executor.
    void MakeCall(Request request, Done done);

private:
    void Work();

    Executor executor_;
    HttpOptions options_;
    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::pair<Request, Done>> queue_;
    std::atomic<bool> stopping_{false};
    std::thread worker_;
};

}  // namespace deskphone

/*
 * Fetches the advertisement file over HTTP with libcurl and replaces the local copy only after a
 * complete transfer. FetchAdsFile checks for a network route, opens a request on a normalised
 * address, then pulls the body in bounded reads into a temporary file that is finally renamed. The
 * request object pumps curl's multi interface itself: the callbacks fill a buffer and set state
 * flags, which Start and Read wait on. Everything runs on the calling thread, and a shared cancel
 * flag can end it between waits.
 */
#include "app/ads/AutoUpdater.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string_view>

#include "app/ads/AdsFile.h"

namespace kv::ads {
namespace {

constexpr const char* kAgent = "Internet Explorer";
constexpr long kConnectSeconds = 15;
constexpr long kTransferSeconds = 60;
constexpr int kPollMs = 100;
constexpr unsigned kRouteUp = 0x0001;
constexpr unsigned kRouteReject = 0x0200;

// Global initialisation must happen once before other curl use and may not be safe to run
// concurrently, so both entry points that touch curl go through here.
void InitCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A configured proxy counts as a connection whatever the route tables say, because it may be
// reachable without a default route.
bool ProxyConfigured() {
    for (const char* name :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && value[0] != '\0') return true;
    }
    return false;
}

// An empty string is not zero, so a missing field cannot pass for a default route.
bool AllZeros(const std::string& hex) {
    return !hex.empty() && hex.find_first_not_of('0') == std::string::npos;
}

// The flags are hexadecimal text: 0003 has the up bit and passes, 0201 also has the reject bit and
// fails. The loopback device never counts as a way out.
bool Usable(const std::string& flagsHex, const std::string& device) {
    unsigned flags = static_cast<unsigned>(std::strtoul(flagsHex.c_str(), nullptr, 16));
    return (flags & kRouteUp) != 0 && (flags & kRouteReject) == 0 && device != "lo";
}

// Iface Destination Gateway Flags RefCnt Use Metric Mask ... after a heading line.
bool Ipv4DefaultRoute(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string device, destination, gateway, flags, refs, use, metric, mask;
        if (!(fields >> device >> destination >> gateway >> flags >> refs >> use >> metric >> mask))
            continue;
        // A destination of 00000000 with mask 00000000 matches every address, which makes it the
        // default route; a zero destination with another mask covers only part of the address
        // space.
        if (AllZeros(destination) && AllZeros(mask) && Usable(flags, device)) return true;
    }
    return false;
}

// Destination PrefixLength Source SourcePrefix NextHop Metric RefCnt Use Flags Device.
bool Ipv6DefaultRoute(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string destination, prefix, source, sourcePrefix, nextHop, metric, refs, use, flags,
            device;
        if (!(fields >> destination >> prefix >> source >> sourcePrefix >> nextHop >> metric >>
              refs >> use >> flags >> device))
            continue;
        if (AllZeros(destination) && AllZeros(prefix) && Usable(flags, device)) return true;
    }
    return false;
}

// Characters a browser escapes although curl's parser lets them through.
bool NeedsEscape(unsigned char c) {
    // The percent sign is not in the set, so escapes already in the address stay as they are.
    // strchr would also match a zero byte, but the first test has caught that already.
    return c <= 0x20 || c >= 0x7F || std::strchr("\"<>\\^`{|}", c) != nullptr;
}

std::string Escape(const char* part) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char* p = part; *p != '\0'; ++p) {
        auto c = static_cast<unsigned char>(*p);
        if (NeedsEscape(c)) {
            out += '%';
            // The high half of the byte comes first: 0xE9 gives E from 14 and 9 from 9, so %E9.
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += *p;
        }
    }
    return out;
}

// Owns the curl URL handle, so the early returns in CanonicalizeUrl release it too.
struct UrlHandle {
    CURLU* h = curl_url();
    ~UrlHandle() { curl_url_cleanup(h); }
    std::string Get(CURLUPart part) const {
        char* value = nullptr;
        // A part the address lacks reads as an empty string, the same as a failure.
        if (curl_url_get(h, part, &value, 0) != CURLUE_OK) return {};
        std::string s = value;
        curl_free(value);
        return s;
    }
};

bool IsHttps(const std::string& address) {
    // The exact comparison is enough because OpenUrl passes on only addresses whose scheme
    // CanonicalizeUrl has matched in lower case.
    return address.compare(0, 6, "https:") == 0;
}

}  // namespace

bool HasNetworkRoute(const RouteTables& tables) {
    return ProxyConfigured() || Ipv4DefaultRoute(tables.ipv4) || Ipv6DefaultRoute(tables.ipv6);
}

// Rewrites the address in place, and only on success; on failure the caller's string is unchanged.
bool CanonicalizeUrl(std::string& address) {
    InitCurlOnce();
    UrlHandle url;
    if (url.h == nullptr) return false;
    if (curl_url_set(url.h, CURLUPART_URL, address.c_str(), CURLU_URLENCODE) != CURLUE_OK)
        return false;
    std::string scheme = url.Get(CURLUPART_SCHEME);
    if (scheme != "http" && scheme != "https") return false;
    for (CURLUPart part : {CURLUPART_PATH, CURLUPART_QUERY}) {
        char* value = nullptr;
        // An address without a query has nothing to escape there, so the part is skipped rather
        // than treated as an error.
        if (curl_url_get(url.h, part, &value, 0) != CURLUE_OK) continue;
        std::string escaped = Escape(value);
        curl_free(value);
        // Flags of 0 store the text as given; asking for encoding again would turn the new percent
        // signs into %25.
        if (curl_url_set(url.h, part, escaped.c_str(), 0) != CURLUE_OK) return false;
    }
    std::string canonical = url.Get(CURLUPART_URL);
    if (canonical.empty() || canonical.size() > kAdsMaxAddress) return false;
    address = canonical;
    return true;
}

// The request drives its transfer through a multi handle, so that the body can be
// taken in reads of a bounded size and a cancel flag is looked at between waits.
class AdsRequest {
public:
    // Takes ownership of the easy handle, but not of the cancel flag, which may be null and must
    // otherwise outlive the request.
    AdsRequest(CURL* easy, const std::atomic<bool>* cancel) : easy_(easy), cancel_(cancel) {}
    // The easy handle has to leave the multi handle before either is cleaned up, and the header
    // list is freed last because the easy handle refers to it until then.
    ~AdsRequest() {
        if (multi_ != nullptr) {
            curl_multi_remove_handle(multi_, easy_);
            curl_multi_cleanup(multi_);
        }
        curl_easy_cleanup(easy_);
        curl_slist_free_all(headers_);
    }
    AdsRequest(const AdsRequest&) = delete;
    AdsRequest& operator=(const AdsRequest&) = delete;

    // Returns once the final answer's headers are complete or a first body byte has come, so part
    // of the body may already be waiting in pending_. A transfer that ends before that gives
    // false.
    bool Start(const std::string& address) {
        headers_ = curl_slist_append(headers_, "Cache-Control: no-cache");
        headers_ = curl_slist_append(headers_, "Pragma: no-cache");
        // An https address is never followed to plain http.
        const char* protocols = IsHttps(address) ? "https" : "http,https";
        bool ok =
            headers_ != nullptr &&
            curl_easy_setopt(easy_, CURLOPT_URL, address.c_str()) == CURLE_OK &&
            curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, protocols) == CURLE_OK &&
            curl_easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR, protocols) == CURLE_OK &&
            curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_) == CURLE_OK &&
            curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &AdsRequest::OnBody) == CURLE_OK &&
            curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this) == CURLE_OK &&
            curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &AdsRequest::OnHeader) == CURLE_OK &&
            curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this) == CURLE_OK;
        if (!ok) return false;
        multi_ = curl_multi_init();
        if (multi_ == nullptr || curl_multi_add_handle(multi_, easy_) != CURLM_OK) return false;
        while (!answered_ && !finished_) Step();
        return answered_;
    }

    // Up to `max` bytes of the body: their count, 0 at the end of a complete
    // transfer, -1 when it failed.
    long Read(char* buffer, std::size_t max) {
        while (offset_ == pending_.size() && !finished_) Step();
        // Buffered bytes are handed out before the result is looked at, so after a failed transfer
        // the caller first gets what arrived and then -1.
        if (offset_ < pending_.size()) {
            // With 10000 bytes pending and a max of 4096, successive calls return 4096, 4096 and
            // 1808; the last one empties the buffer and resets the offset.
            std::size_t n = std::min(max, pending_.size() - offset_);
            std::memcpy(buffer, pending_.data() + offset_, n);
            offset_ += n;
            if (offset_ == pending_.size()) {
                pending_.clear();
                offset_ = 0;
            }
            return static_cast<long>(n);
        }
        return result_ == CURLE_OK ? 0 : -1;
    }

private:
    // One round of the transfer: check for cancelling, let curl do what it can without blocking,
    // then either record the end or wait for activity. The callbacks run inside
    // curl_multi_perform, so pending_ and the flags change only there and in the callers on this
    // thread.
    void Step() {
        if (cancel_ != nullptr && cancel_->load()) return Finish(CURLE_ABORTED_BY_CALLBACK);
        int running = 0;
        if (curl_multi_perform(multi_, &running) != CURLM_OK) return Finish(CURLE_FAILED_INIT);
        if (running == 0) {
            int left = 0;
            // Starts as an error so that an end without a completion message is not taken for
            // success.
            CURLcode result = CURLE_RECV_ERROR;
            while (CURLMsg* msg = curl_multi_info_read(multi_, &left))
                if (msg->msg == CURLMSG_DONE) result = msg->data.result;
            return Finish(result);
        }
        // Returns early on socket activity; the limit of 100 ms bounds how long a raised cancel
        // flag goes unnoticed in this wait.
        curl_multi_poll(multi_, nullptr, 0, kPollMs, nullptr);
    }

    void Finish(CURLcode result) {
        finished_ = true;
        result_ = result;
    }

    static size_t OnBody(char* data, size_t size, size_t count, void* self) {
        auto* request = static_cast<AdsRequest*>(self);
        std::size_t n = size * count;
        request->answered_ = true;
        request->received_ += n;
        // Counted before appending, so the buffer never holds more than the limit. Returning a
        // count other than n is how a write callback makes curl abort.
        if (request->received_ > kAdsMaxBytes) return 0;  // ends the transfer with an error
        request->pending_.append(data, n);
        return n;
    }

    // A blank line ends a header block. The block of an answer that is neither
    // informational nor a redirect is the final answer's; only its end (or a first
    // body byte) makes the request answered, so an answer cut off inside its
    // headers is no answer.
    static size_t OnHeader(char* data, size_t size, size_t count, void* self) {
        auto* request = static_cast<AdsRequest*>(self);
        std::size_t n = size * count;
        std::string_view line(data, n);
        if (line == "\r\n" || line == "\n") {
            long status = 0;
            curl_easy_getinfo(request->easy_, CURLINFO_RESPONSE_CODE, &status);
            // A 100, or a 301 with a Location, is followed by another header block, so waiting
            // goes on. A 304 without a Location is final and counts as answered.
            bool interim = status / 100 == 1 || (status / 100 == 3 && request->location_);
            if (!interim) request->answered_ = true;
            // Each block is judged by its own headers, so the mark must not carry over from a
            // redirect to the answer after it.
            request->location_ = false;
        } else if (line.size() > 9 && strncasecmp(data, "location:", 9) == 0) {
            request->location_ = true;
        }
        return n;
    }

    CURL* easy_;
    CURLM* multi_ = nullptr;
    curl_slist* headers_ = nullptr;
    const std::atomic<bool>* cancel_;
    // Body bytes received but not yet read; those before offset_ have already been handed out.
    std::string pending_;
    std::size_t offset_ = 0;
    // Total over the whole transfer; unlike pending_ it does not shrink as the body is read, so
    // the size limit applies to the full body.
    std::size_t received_ = 0;
    bool answered_ = false;
    bool location_ = false;  // the header block read so far names a Location
    bool finished_ = false;
    CURLcode result_ = CURLE_OK;
};

// Builds a template handle with the options common to all requests. session_ is set only when each
// option was accepted; otherwise it stays null and IsConnected reports false. Signals are turned
// off because fetches run on a background thread.
CAutoUpdater::CAutoUpdater(RouteTables routes) : routes_(std::move(routes)) {
    InitCurlOnce();
    CURL* session = curl_easy_init();
    if (session == nullptr) return;
    // Proxies come from the usual environment variables, which libcurl reads itself.
    bool ok =
        curl_easy_setopt(session, CURLOPT_USERAGENT, kAgent) == CURLE_OK &&
        curl_easy_setopt(session, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
        curl_easy_setopt(session, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
        curl_easy_setopt(session, CURLOPT_MAXREDIRS, 5L) == CURLE_OK &&
        curl_easy_setopt(session, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
        curl_easy_setopt(session, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
        curl_easy_setopt(session, CURLOPT_CONNECTTIMEOUT, kConnectSeconds) == CURLE_OK &&
        curl_easy_setopt(session, CURLOPT_TIMEOUT, kTransferSeconds) == CURLE_OK &&
        curl_easy_setopt(session, CURLOPT_BUFFERSIZE, static_cast<long>(kAdsReadSize)) == CURLE_OK;
    if (!ok) {
        curl_easy_cleanup(session);
        return;
    }
    session_ = session;
}

CAutoUpdater::~CAutoUpdater() {
    if (session_ != nullptr) curl_easy_cleanup(session_);
}

bool CAutoUpdater::IsConnected() const {
    return session_ != nullptr && HasNetworkRoute(routes_);
}

std::unique_ptr<AdsRequest> CAutoUpdater::OpenUrl(std::string& address) {
    if (session_ == nullptr || !CanonicalizeUrl(address)) return nullptr;
    // Each request gets its own copy of the configured session, which AdsRequest then owns; a
    // failed Start therefore releases it along with the request.
    CURL* easy = curl_easy_duphandle(session_);
    if (easy == nullptr) return nullptr;
    auto request = std::make_unique<AdsRequest>(easy, cancel_);
    if (!request->Start(address)) return nullptr;
    return request;
}

bool CAutoUpdater::DownloadToFile(AdsRequest& request, const std::string& path) {
    std::size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    // The temporary file lies in the target's folder because rename replaces a file atomically
    // only within one file system. mkstemp overwrites the six X characters with a unique ending.
    std::string temp = folder + ".ads.ini.XXXXXX";
    int fd = mkstemp(temp.data());
    if (fd < 0) return false;
    // mkstemp creates the file for its owner alone; this lets other users read it as well.
    fchmod(fd, 0644);
    bool ok = true;
    char buffer[kAdsReadSize];
    for (;;) {
        long n = request.Read(buffer, sizeof buffer);
        if (n <= 0) {
            // Only a count of 0 marks a complete body; -1 leaves ok false, so a broken transfer
            // ends in unlink and the old file remains.
            ok = n == 0;
            break;
        }
        ssize_t written = 0;
        while (ok && written < n) {
            ssize_t w = write(fd, buffer + written, static_cast<std::size_t>(n - written));
            // An interrupted write is retried, and a short one continues from where it stopped.
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0)
                ok = false;
            else
                written += w;
        }
        if (!ok) break;
    }
    // The call stands before "&& ok" so that it runs even after a failure; for close this keeps
    // the descriptor from leaking. Flushing before the rename keeps the new name from pointing at
    // data not yet on disk.
    ok = fsync(fd) == 0 && ok;
    ok = close(fd) == 0 && ok;
    if (ok && std::rename(temp.c_str(), path.c_str()) == 0) return true;
    unlink(temp.c_str());
    return false;
}

int CAutoUpdater::FetchAdsFile(const std::string& address, const std::string& localPath) {
    // The result tells how far it got: no route or session, no answer, or a body that could not be
    // received or stored in full.
    if (!IsConnected()) return kAdsNoConnection;
    std::string remote = address + kAdsFileName;
    std::unique_ptr<AdsRequest> request = OpenUrl(remote);
    if (!request) return kAdsCannotOpen;
    // An empty local path counts as a failed transfer, though the request has already been opened.
    bool stored = !localPath.empty() && DownloadToFile(*request, localPath);
    request.reset();
    return stored ? kAdsStored : kAdsTransferFailed;
}

int CAutoUpdater::FetchAdsFile(const std::string& address) {
    return FetchAdsFile(address, AdsFilePath());
}

}  // namespace kv::ads

// Fetching the advertisement file from the project's server: a thin client over
// libcurl with one session per object and one request per fetch.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

typedef void CURL;

namespace kv::ads {

// Results of FetchAdsFile.
enum AdsResult : int {
    kAdsStored = 0,        // the file was replaced by the server's answer
    kAdsNoConnection = 1,  // no session, or the machine has no route to a network
    kAdsCannotOpen = 2,    // the address is unusable or the server did not answer
    kAdsTransferFailed =
        4,  // the transfer broke off, was too large, or the file could not be written
};

// The largest answer stored; a larger one fails the fetch and keeps the old file.
inline constexpr std::size_t kAdsMaxBytes = 64 * 1024;
// The longest canonical address that is requested.
inline constexpr std::size_t kAdsMaxAddress = 1024;
// The most bytes one read of a request delivers.
inline constexpr std::size_t kAdsReadSize = 4096;

// The kernel's routing tables, read to learn whether the machine is on a network.
struct RouteTables {
    std::string ipv4 = "/proc/net/route";
    std::string ipv6 = "/proc/net/ipv6_route";
};

// True when a proxy is set in the environment, or either table holds a usable
// default route (up, not a reject route, not on the loopback device).
bool HasNetworkRoute(const RouteTables& tables);

// Escapes what a browser escapes in an address (blanks, quotes, angle brackets,
// non-ASCII bytes and the like) and normalises it. False when it is no http or
// https address or longer than kAdsMaxAddress when canonical.
bool CanonicalizeUrl(std::string& address);

// One request that has been sent and answered; its body is read piece by piece.
class AdsRequest;

class CAutoUpdater {
public:
    explicit CAutoUpdater(RouteTables routes = {});
    virtual ~CAutoUpdater();
    CAutoUpdater(const CAutoUpdater&) = delete;
    CAutoUpdater& operator=(const CAutoUpdater&) = delete;

    // A flag that, once true, ends the transfer under way (checked every 100 ms).
    void SetCancelFlag(const std::atomic<bool>* cancel) { cancel_ = cancel; }

    bool IsConnected() const;
    // Replaces `address` by its canonical form, sends the request (bypassing any
    // cache) and waits for the final answer's headers. Null when the address is
    // unusable or no answer came.
    std::unique_ptr<AdsRequest> OpenUrl(std::string& address);
    // Stores the whole body at `path`: written to a temporary file beside it that
    // replaces `path` only once the transfer is complete. False when the transfer
    // broke off, exceeded kAdsMaxBytes or the file could not be written; `path`
    // is then untouched.
    bool DownloadToFile(AdsRequest& request, const std::string& path);
    // One complete fetch of `address` + "ads.ini" into `localPath`; an AdsResult.
    int FetchAdsFile(const std::string& address, const std::string& localPath);
    // The same into AdsFilePath().
    int FetchAdsFile(const std::string& address);

private:
    CURL* session_ = nullptr;
    RouteTables routes_;
    const std::atomic<bool>* cancel_ = nullptr;
};

}  // namespace kv::ads

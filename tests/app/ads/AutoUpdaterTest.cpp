/*
 * Tests the fetch of an ads file over HTTP into a local file, the rewriting of its address, the
 * check for a network route and the refusal of an unknown TLS certificate. The fetch tests share a
 * temporary folder with an old ads.ini, a made-up route table and a local server: a test sets the
 * server's answer, runs a fetch, then compares result code and stored bytes. An answer replaces
 * the old file only when it is complete and within kAdsMaxBytes, even if it is an error page.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "app/ads/AdsFile.h"
#include "app/ads/AutoUpdater.h"
#include "tests/support/LocalHttpServer.h"
#include "tests/support/TestSupport.h"

namespace kv::ads {
namespace {

const char kGoodFile[] =
    "[Ads]\nAds_1_Text=Served one\nAds_1_Link=https://one.test/\n"
    "Ads_2_Text=Served two\nAds_2_Link=https://two.test/\n";
const char kOldFile[] = "[Ads]\nAds_1_Text=Old one\n";

// The numbers in this kernel format are hexadecimal: a destination and mask of zero make the line
// a default route, and flags 0003 say that it is up and uses a gateway.
const char kDefaultRoute[] =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
    "eth0\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n";

// A machine with a default route, whatever the real one has, and no proxy.
class Fetch : public ::testing::Test {
protected:
    Fetch() {
        routes_.ipv4 = dir_.Write("route", kDefaultRoute);
        routes_.ipv6 = dir_ / "no-ipv6";
        local_ = dir_.Write("ads.ini", kOldFile);
    }
    // Uses routes_ and local_ as they are at the call, so a test can change either one first.
    // FetchAdsFile adds ads.ini to the address, which therefore ends in a slash.
    int FetchNow(const std::string& address) {
        CAutoUpdater updater(routes_);
        return updater.FetchAdsFile(address, local_);
    }
    // Only ads.ini is left in the folder: no temporary file stays behind.
    void ExpectNoLeftovers() {
        for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
            std::string name = e.path().filename();
            EXPECT_TRUE(name == "ads.ini" || name == "route") << name;
        }
    }

    // A null value unsets the variable for the life of the test. A proxy counts as a route, so one
    // left set would make NoRouteSendsNothing fail.
    kvtest::EnvGuard http_{"http_proxy", nullptr}, https_{"https_proxy", nullptr},
        all_{"all_proxy", nullptr}, allUpper_{"ALL_PROXY", nullptr};
    kvtest::TempDir dir_;
    RouteTables routes_;
    std::string local_;
    kvtest::LocalHttpServer server_;
};

struct ServedCase {
    const char* name;
    kvtest::HttpReply reply;
    int result;
    std::string stored;  // the file afterwards
};
void PrintTo(const ServedCase& c, std::ostream* os) {
    *os << c.name;
}

class FetchServed : public Fetch, public ::testing::WithParamInterface<ServedCase> {};

const std::string kErrorPage = "<html><body><h1>Not Found</h1></body></html>\n";
const std::string kCapBody(kAdsMaxBytes, 'c');
const std::string kOverCap(kAdsMaxBytes + 1, 'o');

// The limit counts from the first byte of the answer, headers included. A 200 OK status line takes
// 17 bytes with its line end, so 20 stops inside the headers.
kvtest::HttpReply Cut(kvtest::HttpReply reply, std::size_t keep) {
    reply.sendOnly = keep;
    return reply;
}

// Without a Content-Length the body ends when the connection closes, so an oversized body can be
// noticed only by counting while it arrives.
kvtest::HttpReply WithoutLength(const std::string& body) {
    return {"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body};
}

// Sends the body as one chunk with a hexadecimal size: kGoodFile has 108 bytes, which gives 6c.
// Without the closing zero chunk the answer is incomplete though the whole body arrived. The body
// must not be empty, since its own size line would already be that end mark.
kvtest::HttpReply Chunked(const std::string& body, bool finish) {
    char size[32];
    std::snprintf(size, sizeof size, "%zx", body.size());
    return {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n" +
            std::string(size) + "\r\n" + body + "\r\n" + (finish ? "0\r\n\r\n" : "")};
}

// The result tells how far a fetch got: a break inside the headers gives kAdsCannotOpen, a break
// or an excess in the body gives kAdsTransferFailed, and both leave kOldFile in place. Error pages
// and an empty body are complete answers, so they are stored.
INSTANTIATE_TEST_SUITE_P(
    Cases, FetchServed,
    ::testing::Values(
        ServedCase{"GoodFile", kvtest::Answer("200 OK", kGoodFile), kAdsStored, kGoodFile},
        ServedCase{"ErrorPageStored", kvtest::Answer("404 Not Found", kErrorPage), kAdsStored,
                   kErrorPage},
        ServedCase{"ServerErrorStored", kvtest::Answer("500 Internal Server Error", "oops"),
                   kAdsStored, "oops"},
        ServedCase{"EmptyBody", kvtest::Answer("200 OK", ""), kAdsStored, ""},
        ServedCase{"BrokenOffMidBody", Cut(kvtest::Answer("200 OK", kGoodFile), 80),
                   kAdsTransferFailed, kOldFile},
        ServedCase{"BrokenOffInHeaders", Cut(kvtest::Answer("200 OK", kGoodFile), 20),
                   kAdsCannotOpen, kOldFile},
        ServedCase{"ChunkedComplete", Chunked(kGoodFile, true), kAdsStored, kGoodFile},
        ServedCase{"ChunkedBrokenOff", Chunked(kGoodFile, false), kAdsTransferFailed, kOldFile},
        ServedCase{"AtCap", kvtest::Answer("200 OK", kCapBody), kAdsStored, kCapBody},
        ServedCase{"OverCapDeclared", kvtest::Answer("200 OK", kOverCap), kAdsTransferFailed,
                   kOldFile},
        ServedCase{"OverCapUndeclared", WithoutLength(kOverCap), kAdsTransferFailed, kOldFile},
        ServedCase{"OverCapChunked", Chunked(kOverCap, true), kAdsTransferFailed, kOldFile}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(FetchServed, StoresOnlyCompleteAnswers) {
    const ServedCase& c = GetParam();
    server_.Serve("/ads/ads.ini", c.reply);
    EXPECT_EQ(FetchNow(server_.Url() + "ads/"), c.result);
    EXPECT_EQ(kvtest::ReadFile(local_), c.stored);
    EXPECT_EQ(server_.Hits("/ads/ads.ini"), 1);
    ExpectNoLeftovers();
}

TEST_F(Fetch, ErrorPageThenBuiltInTextsShow) {
    server_.Serve("/ads.ini", kvtest::Answer("404 Not Found", kErrorPage));
    ASSERT_EQ(FetchNow(server_.Url()), kAdsStored);
    // The error page has no ads section, so reading it gives the built-in texts and nothing of the
    // old file it replaced.
    EXPECT_EQ(ReadAdsFile(local_), BuiltInAdsTexts());
}

TEST_F(Fetch, GoodFileThenItsTextsShow) {
    server_.Serve("/ads.ini", kvtest::Answer("200 OK", kGoodFile));
    ASSERT_EQ(FetchNow(server_.Url()), kAdsStored);
    AdsTexts expected{"Served one", "https://one.test/", "Served two", "https://two.test/"};
    EXPECT_EQ(ReadAdsFile(local_), expected);
}

TEST_F(Fetch, FollowsRedirectToAnotherPath) {
    server_.Serve("/ads/ads.ini",
                  kvtest::Answer("302 Found", "moved", "Location: /moved/ads.ini\r\n"));
    server_.Serve("/moved/ads.ini", kvtest::Answer("200 OK", kGoodFile));
    EXPECT_EQ(FetchNow(server_.Url() + "ads/"), kAdsStored);
    EXPECT_EQ(kvtest::ReadFile(local_), kGoodFile);
    EXPECT_EQ(server_.Hits("/moved/ads.ini"), 1);
}

TEST_F(Fetch, EndlessRedirectsFailAndKeepFile) {
    // The address redirects to itself, so only a limit on redirects can end this fetch. No final
    // answer arrives, hence kAdsCannotOpen.
    server_.Serve("/ads.ini", kvtest::Answer("302 Found", "", "Location: /ads.ini\r\n"));
    EXPECT_EQ(FetchNow(server_.Url()), kAdsCannotOpen);
    EXPECT_EQ(kvtest::ReadFile(local_), kOldFile);
}

TEST_F(Fetch, NobodyListeningKeepsFile) {
    int result = FetchNow("http://127.0.0.1:" + std::to_string(kvtest::UnusedPort()) + "/");
    EXPECT_TRUE(result == kAdsNoConnection || result == kAdsCannotOpen) << result;
    EXPECT_EQ(kvtest::ReadFile(local_), kOldFile);
    ExpectNoLeftovers();
}

TEST_F(Fetch, NoRouteSendsNothing) {
    // With both tables missing the route check fails before a request goes out, as the hit count
    // of zero confirms.
    routes_.ipv4 = dir_ / "no-route";
    server_.Serve("/ads.ini", kvtest::Answer("200 OK", kGoodFile));
    EXPECT_EQ(FetchNow(server_.Url()), kAdsNoConnection);
    EXPECT_EQ(server_.Hits("/ads.ini"), 0);
    EXPECT_EQ(kvtest::ReadFile(local_), kOldFile);
}

TEST_F(Fetch, RequestNamesAgentAndBypassesCaches) {
    server_.Serve("/a%20b/ads.ini", kvtest::Answer("200 OK", kGoodFile));
    ASSERT_EQ(FetchNow(server_.Url() + "a b/"), kAdsStored);
    std::string request = server_.LastRequest();
    // A backward search from position 0 can match only at the very start, so this compares the
    // request line itself.
    EXPECT_EQ(request.rfind("GET /a%20b/ads.ini HTTP/1.1\r\n", 0), 0u) << request;
    for (const char* header : {"\r\nUser-Agent: Internet Explorer\r\n",
                               "\r\nCache-Control: no-cache\r\n", "\r\nPragma: no-cache\r\n"})
        EXPECT_NE(request.find(header), std::string::npos) << header << request;
}

TEST_F(Fetch, MissingFolderFailsTheWrite) {
    server_.Serve("/ads.ini", kvtest::Answer("200 OK", kGoodFile));
    // The server's answer is good, so the failure comes from writing; it shares its code with a
    // broken transfer.
    local_ = dir_ / "no-such-folder/ads.ini";
    EXPECT_EQ(FetchNow(server_.Url()), kAdsTransferFailed);
    EXPECT_FALSE(std::filesystem::exists(local_));
}

TEST_F(Fetch, NonWebAddressesAreNotOpened) {
    for (const char* address : {"ftp://127.0.0.1/", "file:///tmp/", "not an address/", ""}) {
        EXPECT_EQ(FetchNow(address), kAdsCannotOpen) << address;
    }
    EXPECT_EQ(kvtest::ReadFile(local_), kOldFile);
}

TEST_F(Fetch, CancelEndsStalledTransfer) {
    kvtest::HttpReply never;
    never.never = true;
    server_.Serve("/ads.ini", never);
    std::atomic<bool> cancel{false};
    // Waits until the request has reached the server, so that the flag is raised while the fetch
    // waits for an answer and not before it starts.
    std::thread canceller([&] {
        while (server_.Hits("/ads.ini") == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        cancel = true;
    });
    CAutoUpdater updater(routes_);
    updater.SetCancelFlag(&cancel);
    // EXPECT and not ASSERT: leaving the test here would destroy a thread that has not been
    // joined, which ends the program.
    EXPECT_EQ(updater.FetchAdsFile(server_.Url(), local_), kAdsCannotOpen);
    canceller.join();
    EXPECT_EQ(kvtest::ReadFile(local_), kOldFile);
}

// The address is changed in place, or left as it was when refused. The scheme becomes lower case
// but the host keeps its letters, and a space turns into %20 in the path but + in the query. The
// limit of 1024 applies to the escaped text: after a prefix of 15 characters 1009 more fit, while
// 400 spaces grow to 1200 and fail.
TEST(CanonicalUrl, EscapesWhatBrowsersEscape) {
    struct Case {
        std::string in;
        bool ok;
        std::string out;
    } cases[] = {
        {"http://127.0.0.1:80/ads/ads.ini", true, "http://127.0.0.1:80/ads/ads.ini"},
        {"HTTP://Host.Test/a b/ads.ini", true, "http://Host.Test/a%20b/ads.ini"},
        {"https://h.test/x\"y<z>/ads.ini", true, "https://h.test/x%22y%3cz%3e/ads.ini"},
        {"https://h.test/\xC3\xA4/ads.ini", true, "https://h.test/%c3%a4/ads.ini"},
        {"https://h.test/a/../b/./ads.ini", true, "https://h.test/b/ads.ini"},
        {"https://h.test/ads.ini?v=a b", true, "https://h.test/ads.ini?v=a+b"},
        {"ftp://h.test/ads.ini", false, ""},
        {"ads.ini", false, ""},
        {"", false, ""},
        {"https://h.test/" + std::string(1024 - 15, 'p'), true,
         "https://h.test/" + std::string(1024 - 15, 'p')},
        {"https://h.test/" + std::string(1024 - 14, 'p'), false, ""},
        {"https://h.test/" + std::string(400, ' '), false, ""},
    };
    for (const Case& c : cases) {
        std::string address = c.in;
        EXPECT_EQ(CanonicalizeUrl(address), c.ok) << c.in;
        EXPECT_EQ(address, c.ok ? c.out : c.in);
    }
}

TEST(NetworkRoute, DefaultRouteOrProxy) {
    kvtest::EnvGuard http("http_proxy", nullptr), https("https_proxy", nullptr),
        all("all_proxy", nullptr), httpUpper("HTTP_PROXY", nullptr),
        httpsUpper("HTTPS_PROXY", nullptr), allUpper("ALL_PROXY", nullptr);
    const std::string head =
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
    const std::string v6Default =
        "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
        "fd000000000000000000000000000001 00000400 00000002 00000000 00000003     eth0\n";
    // This entry also has a zero destination with prefix 00, but its flags lack the up bit and
    // carry the reject bit (200), so it must not count as a default route.
    const std::string v6Unreachable =
        "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
        "00000000000000000000000000000000 ffffffff 00000001 00000000 00200200       lo\n";
    const std::string v6Link =
        "fe800000000000000000000000000000 40 00000000000000000000000000000000 00 "
        "00000000000000000000000000000000 00000100 00000002 00000000 00000001     eth0\n";
    // In the IPv4 flags 1 means up, 2 gateway and 200 reject: 0003 passes, 0002 is not up, and
    // 0201 is up but rejects. The subnet line fails because its destination is not zero.
    struct Case {
        const char* name;
        std::string ipv4, ipv6;  // empty: no such table
        bool route;
    } cases[] = {
        {"Ipv4Default", head + "eth0\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n", "",
         true},
        {"Ipv4SubnetOnly", head + "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n",
         v6Link + v6Unreachable, false},
        {"Ipv4DefaultDown", head + "eth0\t00000000\t010200C0\t0002\t0\t0\t0\t00000000\t0\t0\t0\n",
         "", false},
        {"Ipv4DefaultRejected",
         head + "eth0\t00000000\t00000000\t0201\t0\t0\t0\t00000000\t0\t0\t0\n", "", false},
        {"Ipv6Default", head, v6Link + v6Default, true},
        {"NoTables", "", "", false},
        {"HeadingOnly", head, "", false},
    };
    for (const Case& c : cases) {
        kvtest::TempDir dir;
        RouteTables tables{dir / "route", dir / "ipv6_route"};
        if (!c.ipv4.empty()) dir.Write("route", c.ipv4);
        if (!c.ipv6.empty()) dir.Write("ipv6_route", c.ipv6);
        EXPECT_EQ(HasNetworkRoute(tables), c.route) << c.name;
    }
    kvtest::TempDir empty;
    RouteTables none{empty / "route", empty / "ipv6_route"};
    // The guard lives for one round of the loop, so each variable is tried alone and is unset
    // again before the next.
    for (const char* proxy : {"http_proxy", "https_proxy", "ALL_PROXY"}) {
        kvtest::EnvGuard set(proxy, "http://proxy.test:3128");
        EXPECT_TRUE(HasNetworkRoute(none)) << proxy;
    }
    EXPECT_FALSE(CAutoUpdater(none).IsConnected());
}

// A TLS server whose certificate no authority signed: the fetch must refuse it.
TEST(FetchTls, UntrustedCertificateIsRefused) {
    kvtest::TempDir dir;
    std::string cert = dir / "cert.pem", key = dir / "key.pem";
    // The certificate is in date and names the address the client connects to, so the missing
    // authority is the reason left to refuse it.
    kvtest::RunResult made = kvtest::Run(
        {"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
         "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", cert});
    ASSERT_EQ(made.status, 0) << made.out;
    dir.Write("ads.ini", kGoodFile);
    // Port 0 lets the system choose a free port. It is printed once the socket listens, so the
    // test can connect as soon as it has read the line; without the flush that line could stay in
    // the script's buffer.
    const std::string script =
        "import http.server, ssl, sys\n"
        "os = __import__('os'); os.chdir(sys.argv[3])\n"
        "s = http.server.HTTPServer(('127.0.0.1', 0), http.server.SimpleHTTPRequestHandler)\n"
        "c = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER); c.load_cert_chain(sys.argv[1], sys.argv[2])\n"
        "s.socket = c.wrap_socket(s.socket, server_side=True)\n"
        "print(s.server_address[1], flush=True)\n"
        "s.timeout = 20; s.handle_request()\n";
    kvtest::Child child = kvtest::Spawn({"/usr/bin/python3", "-c", script, cert, key, dir.path()});
    ASSERT_GE(child.pid, 0);
    std::string port;
    char ch;
    while (read(child.out, &ch, 1) == 1 && ch != '\n') port += ch;
    ASSERT_FALSE(port.empty());

    RouteTables routes{dir.Write("route", kDefaultRoute), dir / "none"};
    std::string local = dir.Write("local.ini", kOldFile);
    CAutoUpdater updater(routes);
    EXPECT_EQ(updater.FetchAdsFile("https://127.0.0.1:" + port + "/", local), kAdsCannotOpen);
    EXPECT_EQ(kvtest::ReadFile(local), kOldFile);
    close(child.out);
    // The server may still be waiting up to 20 seconds for its one request, so it is ended before
    // it is waited for.
    kill(child.pid, SIGTERM);
    kvtest::WaitFor(child.pid);
}

}  // namespace
}  // namespace kv::ads

/*
 * Runs the ads download against a local HTTP server and checks the returned code, the number of
 * requests and what the target file holds afterwards. The fixture prepares one job with the
 * server's address, a target file containing "old" and a route table. Tests run that job directly,
 * on two threads at once, or detached through StartAdsDownload, after telling the server how to
 * answer.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "app/ads/AdsDownload.h"
#include "tests/support/LocalHttpServer.h"
#include "tests/support/TestSupport.h"

namespace kv::ads {
namespace {

using namespace std::chrono_literals;

const char kFile[] = "[Ads]\nAds_1_Text=Downloaded\n";

class Download : public ::testing::Test {
protected:
    Download() {
        job_.updateUrl = server_.Url();
        job_.localPath = dir_.Write("ads.ini", "old");
        job_.routes = {dir_.Write("route",
                                  "Iface\tDestination\tGateway\tFlags\tRefCnt\tUse\tMetric\tMask\n"
                                  "eth0\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\n"),
                       dir_ / "none"};
    }
    // The destructor body runs before the members go, so a reply still held after an early failure
    // is released while the server exists.
    ~Download() override { server_.Release(); }

    // There is no time limit: if no request arrives, this loops forever, so callers first assert
    // that the download started.
    void WaitForRequest() {
        while (server_.Hits("/ads.ini") == 0) std::this_thread::sleep_for(5ms);
    }

    kvtest::EnvGuard proxy_{"http_proxy", nullptr};
    kvtest::TempDir dir_;
    kvtest::LocalHttpServer server_;
    AdsDownloadJob job_;
};

TEST_F(Download, NothingToDoWithoutJobOrAddress) {
    EXPECT_EQ(AdsDownloadThread(nullptr), kAdsSkipped);
    job_.updateUrl.clear();
    EXPECT_EQ(AdsDownloadThread(&job_), kAdsSkipped);
    EXPECT_EQ(server_.Hits("/ads.ini"), 0);
    EXPECT_EQ(kvtest::ReadFile(job_.localPath), "old");
}

TEST_F(Download, TwoRunsStartedTogetherDownloadOnce) {
    kvtest::HttpReply held = kvtest::Answer("200 OK", kFile);
    held.hold = true;
    server_.Serve("/ads.ini", held);
    std::promise<void> go;
    std::shared_future<void> start = go.get_future().share();
    auto run = [&] {
        start.wait();
        return AdsDownloadThread(&job_);
    };
    std::future<int> a = std::async(std::launch::async, run);
    std::future<int> b = std::async(std::launch::async, run);
    go.set_value();
    // The run that found the other one busy has ended at once, while the answer
    // is still held back.
    while (a.wait_for(5ms) != std::future_status::ready &&
           b.wait_for(5ms) != std::future_status::ready) {
    }
    // Releasing earlier could let the first run finish before the second begins, and both would
    // then download.
    server_.Release();
    int results[] = {a.get(), b.get()};
    // Either thread may win, so the results are sorted; this relies on kAdsSkipped being smaller
    // than kAdsStored.
    std::sort(std::begin(results), std::end(results));
    EXPECT_EQ(results[0], kAdsSkipped);
    EXPECT_EQ(results[1], kAdsStored);
    EXPECT_EQ(server_.Hits("/ads.ini"), 1);
    EXPECT_EQ(kvtest::ReadFile(job_.localPath), kFile);
}

TEST_F(Download, DetachedRunStoresFile) {
    server_.Serve("/ads.ini", kvtest::Answer("200 OK", kFile));
    ASSERT_TRUE(StartAdsDownload(job_));
    WaitForRequest();
    while (AdsDownloadRunning()) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(kvtest::ReadFile(job_.localPath), kFile);
}

// Closing the window while a download hangs on a silent server: the stop ends it
// within a few polls and the old file stays whole; later downloads work again.
TEST_F(Download, StopEndsHangingDownload) {
    kvtest::HttpReply never;
    never.never = true;
    server_.Serve("/ads.ini", never);
    ASSERT_TRUE(StartAdsDownload(job_));
    WaitForRequest();
    EXPECT_TRUE(AdsDownloadRunning());
    EXPECT_TRUE(StopAdsDownloads(5s));
    EXPECT_FALSE(AdsDownloadRunning());
    EXPECT_EQ(kvtest::ReadFile(job_.localPath), "old");

    server_.Serve("/ads.ini", kvtest::Answer("200 OK", kFile));
    EXPECT_EQ(AdsDownloadThread(&job_), kAdsStored);
}

}  // namespace
}  // namespace kv::ads

// The two advertisement links: the refresh fetches the file from the update
// address, reads it, and moves the links to their places at the bottom.
#include <wx/utils.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "app/ads/AdsDownload.h"
#include "app/ads/AdsFile.h"
#include "tests/app/WindowFixture.h"
#include "tests/support/LocalHttpServer.h"

namespace {

using namespace kvtest;

// The first text carries an ampersand and tags, which the label must show as plain characters. The
// first link has a second equals sign, so its value must run from the first one to the end of the
// line.
const char kServed[] =
    "[Ads]\nAds_1_Text=Served first & <b>plain</b>\nAds_1_Link=https://one.test/a?b=c\n"
    "Ads_2_Text=Served second\nAds_2_Link=http://two.test/\n";

std::string Utf8(const wxString& s) {
    return std::string(s.utf8_str());
}

// Timer 32805 shortened; ads.ini in a folder of the test's own.
class AdsLinks : public Window {
protected:
    AdsLinks() : folder_(ads_.path() + "/") {}
    void SetUp() override {
        Window::SetUp();
        Recorders("V dvd+rw");
        CHyperLink::SetOpener(&AdsLinks::Opened);
        opened_.clear();
    }
    void TearDown() override {
        // The base class destroys the frame first, so the recording opener stays in place for as
        // long as the links exist.
        Window::TearDown();
        CHyperLink::SetOpener(nullptr);
    }
    CHyperLink& Link(int id) { return *Control<CHyperLink>(id); }
    // Runs the window until the first refresh has moved the links.
    bool WaitForRefresh() {
        // The first link starts at (10, 470), so finding it at (20, 500) proves that a refresh has
        // run. It says nothing about where the texts came from.
        return PumpUntil([&] { return Link(IDC_ADS_1).GetPosition() == wxPoint(20, 500); }, 30000);
    }
    // The result 42 counts as a successful open, where a code such as 31 would bring up an error
    // box.
    static int Opened(const std::string& address) {
        opened_.push_back(address);
        return 42;
    }

    // Static, because the opener is a static function without access to the fixture; SetUp
    // therefore empties it for each test.
    static inline std::vector<std::string> opened_;
    // Must stay declared before folder_ and dir_: members are built in this order, and both read
    // its path.
    TempDir ads_;
    std::string folder_;
    EnvGuard dir_{"KORVATH_ADS_DIR", ads_.path().c_str()};
    EnvGuard period_{"KORVATH_ADS_REFRESH_MS", "200"};
    // Keeps a proxy in the environment from standing between the download and the local server.
    EnvGuard proxy_{"http_proxy", nullptr};
    LocalHttpServer server_;
};

TEST_F(AdsLinks, RefreshShowsTheDownloadedFileAtTheNewPlaces) {
    server_.Serve("/ads/ads.ini", Answer("200 OK", kServed));
    EnvGuard url("KORVATH_ADS_URL", (server_.Url() + "ads/").c_str());
    // Before the main loop runs, no timer has fired: the built-ins at the start places.
    frame_ = new CMainDlg;
    frame_->OnInitDialog();
    const kv::ads::AdsTexts& builtIn = kv::ads::BuiltInAdsTexts();
    EXPECT_EQ(Link(IDC_ADS_1).GetPosition(), wxPoint(10, 470));
    EXPECT_EQ(Link(IDC_ADS_2).GetPosition(), wxPoint(10, 500));
    EXPECT_EQ(Utf8(Link(IDC_ADS_1).GetLabel()), builtIn.firstText);
    EXPECT_EQ(Utf8(Link(IDC_ADS_2).GetLinkAddress()), builtIn.secondLink);
    frame_->Show();

    // The first refresh starts the download and shows what was there before;
    // a later one shows the downloaded file.
    ASSERT_TRUE(
        PumpUntil([&] { return Utf8(Link(IDC_ADS_2).GetLabel()) == "Served second"; }, 30000));
    // A lower bound only, as the refresh repeats every 200 ms and may fetch the file again.
    EXPECT_GE(server_.Hits("/ads/ads.ini"), 1);
    EXPECT_EQ(ReadFile(folder_ + "ads.ini"), kServed);
    for (int id : {IDC_ADS_1, IDC_ADS_2}) EXPECT_EQ(Link(id).GetSize(), wxSize(440, 20));
    EXPECT_EQ(Link(IDC_ADS_1).GetPosition(), wxPoint(20, 500));
    EXPECT_EQ(Link(IDC_ADS_2).GetPosition(), wxPoint(20, 530));
    EXPECT_EQ(Utf8(Link(IDC_ADS_1).GetLabel()), "Served first & <b>plain</b>");
    EXPECT_EQ(Utf8(Link(IDC_ADS_1).GetLinkAddress()), "https://one.test/a?b=c");
    EXPECT_EQ(Utf8(Link(IDC_ADS_2).GetLinkAddress()), "http://two.test/");

    Link(IDC_ADS_1).Click();
    Link(IDC_ADS_2).Click();
    EXPECT_EQ(opened_, (std::vector<std::string>{"https://one.test/a?b=c", "http://two.test/"}));
}

TEST_F(AdsLinks, WithDownloadsOffTheStoredFileKeepsTheBuiltInsItLacks) {
    // The stored file gives no first text, a local path as the first link and no second text at
    // all. Those three fall back to the built-ins, and only the second link is taken over.
    std::ofstream(folder_ + "ads.ini")
        << "[Ads]\nAds_1_Text=\nAds_1_Link=/usr/bin/xterm\nAds_2_Link=https://two.test/\n";
    EnvGuard url("KORVATH_ADS_URL", "");
    Open();
    ASSERT_TRUE(WaitForRefresh());
    const kv::ads::AdsTexts& builtIn = kv::ads::BuiltInAdsTexts();
    EXPECT_EQ(Utf8(Link(IDC_ADS_1).GetLabel()), builtIn.firstText);
    EXPECT_EQ(Utf8(Link(IDC_ADS_1).GetLinkAddress()), builtIn.firstLink);
    EXPECT_EQ(Utf8(Link(IDC_ADS_2).GetLabel()), builtIn.secondText);
    EXPECT_EQ(Utf8(Link(IDC_ADS_2).GetLinkAddress()), "https://two.test/");
    EXPECT_EQ(Link(IDC_ADS_2).GetPosition(), wxPoint(20, 530));
    // 500 ms covers two more refresh periods of 200 ms, so the count is taken after repeated
    // refreshes.
    Pump(500);
    EXPECT_EQ(server_.Hits("/ads.ini"), 0);
}

TEST_F(AdsLinks, UpdateAddressComesFromTheConfigurationStore) {
    server_.Serve("/conf/ads.ini", Answer("200 OK", kServed));
    EnvGuard url("KORVATH_ADS_URL", nullptr);
    const std::string config = home_.path() + "/config/korvath";
    std::filesystem::create_directories(config);
    // The configured address ends without a slash, yet the request must arrive at /conf/ads.ini:
    // the slash before the file name is supplied when it is missing.
    std::ofstream(config + "/korvath.conf") << "[Ads]\nUpdateUrl=" << server_.Url() << "conf\n";
    Open();
    EXPECT_TRUE(PumpUntil([&] { return server_.Hits("/conf/ads.ini") > 0; }, 30000));
}

TEST_F(AdsLinks, ClosingWhileADownloadHangsNeitherCrashesNorWaitsForTheServer) {
    HttpReply never;
    never.never = true;
    server_.Serve("/ads.ini", never);
    EnvGuard url("KORVATH_ADS_URL", server_.Url().c_str());
    Open();
    // The request must have reached the server before the window closes, otherwise no download
    // would be hanging.
    ASSERT_TRUE(PumpUntil([&] { return server_.Hits("/ads.ini") > 0; }, 30000));
    ASSERT_TRUE(kv::ads::AdsDownloadRunning());
    const auto start = std::chrono::steady_clock::now();
    frame_->Destroy();
    // Cleared so that TearDown does not destroy the frame a second time.
    frame_ = nullptr;
    // wxWidgets deletes a destroyed frame later, from the event loop, so the loop has to run
    // before the results are checked.
    Pump(50);
    EXPECT_FALSE(kv::ads::AdsDownloadRunning());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // An interrupted download must leave no file behind, not even a partial one.
    EXPECT_FALSE(std::filesystem::exists(folder_ + "ads.ini"));
}

}  // namespace

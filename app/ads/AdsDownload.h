// The background download of the advertisement file: at most one at a time, on a
// detached thread that shares nothing with the window but the file.
#pragma once

#include <chrono>
#include <string>

#include "app/ads/AutoUpdater.h"

namespace kv::ads {

// What one download needs; the thread keeps its own copy.
struct AdsDownloadJob {
    std::string updateUrl;  // folder address ending in '/'; empty: downloads are off
    std::string localPath;  // where "ads.ini" is stored
    RouteTables routes;
};

// AdsDownloadThread's result when it did not fetch: downloads are off, another
// download was still running, or downloads are being stopped.
inline constexpr int kAdsSkipped = -1;

// One download on the calling thread: an AdsResult, or kAdsSkipped. Null does nothing.
int AdsDownloadThread(const AdsDownloadJob* job);

// Runs AdsDownloadThread on a new detached thread and returns at once; false when
// the thread could not be started.
bool StartAdsDownload(AdsDownloadJob job);

// True while a download runs.
bool AdsDownloadRunning();

// Asks a running download to end and waits at most `wait` for it. True when none
// runs any more (later downloads may start again); false when it still runs, and
// then every later download ends at once, as the program is closing.
bool StopAdsDownloads(std::chrono::milliseconds wait);

}  // namespace kv::ads

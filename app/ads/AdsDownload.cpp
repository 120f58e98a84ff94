/*
 * Runs the advertisement fetch on a detached thread, coordinated by two process-wide flags. One is
 * claimed by the running download; the other both bars new fetches and serves as the cancel flag
 * the updater polls.
 */
#include "app/ads/AdsDownload.h"

#include <atomic>
#include <system_error>
#include <thread>

namespace kv::ads {
namespace {

std::atomic<bool> g_running{false};
std::atomic<bool> g_stopping{false};

}  // namespace

int AdsDownloadThread(const AdsDownloadJob* job) {
    if (job == nullptr || job->updateUrl.empty()) return kAdsSkipped;
    // The exchange tests and claims in one step, so of two threads arriving together only one goes
    // on.
    if (g_running.exchange(true)) return kAdsSkipped;
    int result = kAdsSkipped;
    if (!g_stopping.load()) {
        CAutoUpdater updater(job->routes);
        updater.SetCancelFlag(&g_stopping);
        result = updater.FetchAdsFile(job->updateUrl, job->localPath);
    }
    g_running.store(false);
    return result;
}

bool StartAdsDownload(AdsDownloadJob job) {
    try {
        std::thread([job = std::move(job)] { AdsDownloadThread(&job); }).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

bool AdsDownloadRunning() {
    return g_running.load();
}

bool StopAdsDownloads(std::chrono::milliseconds wait) {
    g_stopping.store(true);
    auto deadline = std::chrono::steady_clock::now() + wait;
    while (g_running.load()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Lowered only once nothing runs; after a timeout it stays raised.
    g_stopping.store(false);
    return true;
}

}  // namespace kv::ads

#include "engine/record/FileReaders.h"

#include <algorithm>

#include "engine/record/DataSectors.h"

namespace {

// The buffer of what is read ahead: some 500 files of 8 KiB, so that a
// stream of small files does not wait for any one open.
constexpr uint64_t kAheadBytes = 4 << 20;
// At most so many files ahead, so that empty-ish files keep few slots.
constexpr size_t kAheadFiles = 1024;
// The files the producer gives back, and a reader claims, at once.
constexpr size_t kBatch = 16;

}  // namespace

bool FileReaders::Takes(const FileNode* f) {
    return f->HasSource() && !f->readCallback && !f->directory && f->size != 0 &&
           f->size <= kMaxBytes;
}

unsigned FileReaders::Threads() {
    // Two, measured on two cores: they overlap each other's opens and the
    // writer's writes; one alone only moves the opens off the producer,
    // three or four gain nothing more. On one core they would only cost.
    return std::thread::hardware_concurrency() > 1 ? 2 : 0;
}

FileReaders::FileReaders(ImageContext* ctx, unsigned threads)
    : ctx_(ctx), buffer_(new uint8_t[kAheadBytes]) {
    running_ = threads;
    threads_.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
}

FileReaders::~FileReaders() {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        quit_ = true;
    }
    room_.notify_all();
    for (std::thread& t : threads_) t.join();
}

// The producer and the readers meet under the mutex once for a batch of
// files, not for every file: the producer takes every file read so far at one
// look and gives back the room of those it is done with a batch at a time;
// each reader claims several files at once and marks them read together.
bool FileReaders::Take(const FileNode* f, Read* read) {
    if (batchAt_ == batch_.size()) {
        batch_.clear();
        batchAt_ = 0;
        std::unique_lock<std::mutex> hold(mutex_);
        const bool wake = GiveBack();
        if (wake) room_.notify_all();
        auto ready = [&] { return slots_.size() > taken_ && slots_[taken_].done; };
        if (!ready()) {
            producerWaits_ = true;
            ready_.wait(hold, [&] { return ready() || running_ == 0; });
            producerWaits_ = false;
        }
        for (; ready(); ++taken_) batch_.emplace_back(slots_[taken_].node, slots_[taken_].read);
        if (batch_.empty()) return false;
    }
    const auto& [node, r] = batch_[batchAt_];
    if (node != f) return false;
    *read = r;
    ++batchAt_;
    return true;
}

void FileReaders::Release() {
    ++released_;
    if (released_ < kBatch) return;
    std::unique_lock<std::mutex> hold(mutex_);
    const bool wake = GiveBack();
    hold.unlock();
    if (wake) room_.notify_all();
}

bool FileReaders::GiveBack() {
    if (released_ == 0) return false;
    for (; released_ > 0; --released_) {
        used_ -= slots_.front().span;
        slots_.pop_front();
        --taken_;
    }
    return idle_ > 0;
}

void FileReaders::Work() {
    const std::vector<FileNode*>& files = ctx_->files;
    SourceFolder folder;
    std::vector<Slot*> claimed;
    std::unique_lock<std::mutex> hold(mutex_);
    const auto stops = [&] { return quit_ || ctx_->stopFlag.load() == 1; };
    for (;;) {
        // Claims the next files, as many as there is room for, up to a batch.
        claimed.clear();
        while (claimed.size() < kBatch) {
            while (next_ < files.size() && !Takes(files[next_])) ++next_;
            if (next_ == files.size() || stops()) break;
            const FileNode* f = files[next_];
            const uint64_t bytes = uint64_t(SectorCount(f->size)) * kSectorSize;
            // Each file's bytes lie in one piece: one that does not fit
            // before the end of the buffer starts at its beginning.
            const bool wraps = head_ + bytes > kAheadBytes;
            const uint64_t span = wraps ? kAheadBytes - head_ + bytes : bytes;
            const auto room = [&] {
                return used_ + span <= kAheadBytes && slots_.size() < kAheadFiles;
            };
            if (!room()) {
                if (!claimed.empty()) break;  // those first
                const size_t mine = next_;
                ++idle_;
                // A reader that waits looks at the next file anew: another
                // one may have claimed this.
                room_.wait(hold, [&] { return stops() || room() || next_ != mine; });
                --idle_;
                continue;
            }
            ++next_;
            const uint64_t offset = wraps ? 0 : head_;
            head_ = offset + bytes;
            used_ += span;
            claimed.push_back(&slots_.emplace_back(Slot{f, offset, span, {}, false}));
        }
        if (claimed.empty()) break;
        // Another waiting reader may find room for the files after these.
        const bool wake = idle_ > 0;
        hold.unlock();
        if (wake) room_.notify_one();

        // The same open and read the producer makes of a larger file.
        for (Slot* slot : claimed) {
            const FileNode* f = slot->node;
            Read& r = slot->read;
            r.data = buffer_.get() + slot->offset;
            r.bytes = uint64_t(SectorCount(f->size)) * kSectorSize;
            FileSectors part(const_cast<FileNode*>(f), f->size, false);
            const std::u16string path = f->SourcePath();
            if (part.Open(path, f->wideSource != 0, path, &r.error, &folder))
                part.ReadSectors(buffer_.get() + slot->offset, static_cast<uint32_t>(r.bytes),
                                 &r.error);
        }

        hold.lock();
        for (Slot* slot : claimed) slot->done = true;
        if (producerWaits_) ready_.notify_one();
    }
    --running_;
    if (producerWaits_) ready_.notify_one();
}

/*
 * Walks the tree depth first from the root and hands the callback one flat record per entry.
 * ListEntries starts a Lister, whose Folder method calls itself for each subfolder and adds to one
 * shared count.
 */
#include "engine/image/EntryList.h"

#include <string>

#include "platform/kernel/Text.h"

namespace {

// Seconds from 1970-01-01 of calendar fields, as if they were UTC.
int64_t CalendarSeconds(const kv::os::CalendarTime& t) {
    // A month outside 1 to 12 is pulled into range so that the day formula stays meaningful.
    const int64_t month = t.month < 1 ? 1 : t.month > 12 ? 12 : t.month;
    // Years are counted from March, which puts the leap day last. For 1970-01-01 this gives y
    // 1969, era 4, yoe 369, doy 306 and doe 135080, so days comes to 0.
    const int64_t y = int64_t(t.year) - (month <= 2 ? 1 : 0);
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + t.day - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const int64_t days = era * 146097 + doe - 719468;
    return days * 86400 + int64_t(t.hour) * 3600 + int64_t(t.minute) * 60 + t.second;
}

class Lister {
public:
    Lister(const ImageContext* ctx, EntryCallback callback, void* user)
        : ctx_(ctx), callback_(callback), user_(user) {}

    void Folder(const DirNode* dir, const std::string& path) {
        for (const FileNode* f = dir->children; f; f = f->next) {
            const std::string own = path + "/" + kv::os::WideToUtf8(f->NameW());
            CompilationEntry e;
            e.path = own.c_str();
            e.directory = f->directory != nullptr;
            e.size = e.directory ? 0 : f->size;
            e.modified = CalendarSeconds(f->modified);
            // The record points into this string and into the path, so both must outlive the
            // callback; a callback that keeps the texts has to copy them.
            const std::string source =
                e.directory ? std::string() : kv::os::WideToUtf8(f->SourcePath());
            e.source = source.c_str();
            // Only for imported files is the extent a disc block; otherwise it is a sector within
            // the data area.
            if (f->imported && !e.directory) {
                e.imported = 1;
                e.discBlock = f->extent;
            }
            const auto link = ctx_->linkTexts.find(f);
            if (link != ctx_->linkTexts.end()) {
                e.link = 1;
                e.linkText = link->second.c_str();
            }
            // A folder's attributes are filed under its DirNode, a file's under its FileNode.
            const void* key = f->directory ? static_cast<const void*>(f->directory) : f;
            if (const kv::os::PosixStatus* st = ctx_->posix.Find(key)) {
                e.hasStatus = 1;
                e.mode = st->mode;
                e.uid = st->uid;
                e.gid = st->gid;
            }
            ++count_;
            if (callback_) callback_(&e, user_);
            if (f->directory) Folder(f->directory, own);
        }
    }
    int count() const { return count_; }

private:
    const ImageContext* ctx_;
    EntryCallback callback_;
    void* user_;
    int count_ = 0;
};

}  // namespace

int ListEntries(const ImageContext* ctx, EntryCallback callback, void* user) {
    // The root gets no record and is not counted. A null callback is allowed and merely counts.
    if (!ctx || !ctx->root) return 0;
    Lister lister(ctx, callback, user);
    lister.Folder(ctx->root, "");
    return lister.count();
}

// Importing a previous session: sessions written by the engine onto virtual
// recorders of each kind and read back, the duplicate policy, and crafted
// directory sectors that must import safely.
#include "engine/image/SessionImport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/drive/DriveList.h"
#include "engine/drive/RecordingCommands.h"
#include "engine/drive/StatusQueries.h"
#include "engine/drive/TraceLog.h"
#include "engine/image/AddFiles.h"
#include "engine/image/Compilation.h"
#include "engine/image/Layout.h"
#include "engine/image/SystemArea.h"
#include "platform/devices/DeviceTable.h"
#include "platform/kernel/ByteOrder.h"
#include "platform/kernel/Text.h"
#include "platform/kernel/Time.h"
#include "tests/engine/drive/FakeDrive.h"
#include "tests/engine/drive/VirtualDrives.h"
#include "tests/engine/image/ImageTestSupport.h"
#include "tests/support/TestSupport.h"

namespace {

using imagetest::Ucs2;
using kv::os::FindDataW;
using kv::os::PutLe32;

// 2020-09-13 12:26:40 UTC, and a second time a day later.
constexpr int64_t kTime1 = 1600000000;
constexpr int64_t kTime2 = 1600086400;

void FillPattern(FileNode*, uint64_t offset, void* dest, uint32_t* count, void*) {
    auto* d = static_cast<uint8_t*>(dest);
    for (uint32_t i = 0; i < *count; ++i) d[i] = static_cast<uint8_t>((offset + i) * 7);
}

FindDataW Entry(std::u16string_view name, uint64_t size, int64_t unixTime = kTime1) {
    FindDataW r = imagetest::Record(name, size);
    r.lastWriteTime = kv::os::UnixToFileTime(unixTime, 0);
    return r;
}

FileNode* AddMemoryFile(ImageContext* ctx, const char16_t* dir, std::u16string_view name,
                        uint64_t size, int64_t unixTime = kTime1) {
    FileNode* f = AddFileEntry(ctx, dir, Entry(name, size, unixTime), FillPattern, nullptr);
    EXPECT_NE(f, nullptr);
    return f;
}

using imagetest::ImagePtr;

// What a test compares of one entry: the file's disc block is absolute.
struct Seen {
    bool dir = false;
    uint64_t size = 0;
    uint32_t block = 0;
    uint8_t imported = 0;
    kv::os::CalendarTime modified{};
    bool operator==(const Seen& o) const {
        return dir == o.dir && size == o.size && block == o.block &&
               std::memcmp(&modified, &o.modified, sizeof modified) == 0;
    }
};
using Tree = std::map<std::string, Seen>;

void Collect(const ImageContext* ctx, const DirNode* dir, const std::string& path, Tree* out) {
    for (const FileNode* e = dir->children; e; e = e->next) {
        const std::string p = path + "\\" + kv::os::WideToUtf8(e->NameW());
        Seen s;
        s.dir = e->directory != nullptr;
        s.size = s.dir ? 0 : e->size;
        s.imported = e->imported;
        if (!s.dir && e->size)
            s.block = e->imported ? e->extent : ctx->sessionStartLba + ctx->dataStart + e->extent;
        if (!s.dir) s.modified = e->modified;  // engine-made folders carry the time of making
        (*out)[p] = s;
        if (e->directory) Collect(ctx, e->directory, p, out);
    }
}

// The compilation's tree with absolute blocks (those of the last burn for new files).
Tree TreeOf(const ImageContext* ctx) {
    Tree t;
    Collect(ctx, ctx->root, "", &t);
    return t;
}

// A virtual recorder V holding a disc of `kind`, selected on a device record.
class Recorder {
public:
    explicit Recorder(const std::string& kind) : drives_("V " + kind), dev_(CreateDeviceContext()) {
        dev_->closeAfterCommand = 1;
        dev_->underrunProtection = 1;
        ok = ScanDrives(dev(), 0, nullptr, 0, nullptr) && SelectDriveByLetter(dev(), 'V');
        recorder = kv::dev::FindVirtualRecorder('V');
    }
    DeviceContext* dev() { return dev_.get(); }

    // A fresh compilation bound to the recorder, without the UDF bridge (the
    // import reads the ISO 9660 side only).
    ImagePtr Compilation() {
        ImagePtr ctx(CreateImageContext());
        ctx->device = dev();
        ctx->udfBridge = 0;
        return ctx;
    }

    // Writes the compilation as the disc's next session, the way a recording
    // does, and returns its first block.
    uint32_t Burn(ImageContext* ctx) {
        DeviceContext* d = dev();
        const int media = GetMediaType(d);
        const bool overwrite = media == 6 || media == 10;  // DVD-RAM, DVD+RW
        if (media == 10 && ReadDiscInformation(d, d->discInfo, 66) && DiscStatus(d) == 0) {
            uint8_t list[12] = {0, 0x82, 0, 8, 0, 0x23, 0x05, 0x40, 0x98, 0, 0, 0};
            EXPECT_EQ(FormatUnit(d, 0x11, list, sizeof list), 1);
        }
        EXPECT_EQ(SetWriteParameters(d, 0, 1, 1, media), 1);
        uint32_t start = 0;
        if (overwrite) {
            start = static_cast<uint32_t>(ReadVolumeSize(d));
        } else {
            EXPECT_EQ(ReadDiscInformation(d, d->discInfo, 66), 1);
            EXPECT_EQ(ReadTrackInformation(d, LastTrackOfLastSession(d)), 1);
            start = TrackNextWritable(d);
        }
        const std::vector<uint8_t> image = SessionImage(ctx, start);
        const uint32_t sectors = static_cast<uint32_t>(image.size() / 2048);
        for (uint32_t i = 0; i < sectors; i += 32) {
            const uint32_t n = std::min<uint32_t>(32, sectors - i);
            EXPECT_EQ(
                Write10(d, start + i, n, const_cast<uint8_t*>(&image[size_t(i) * 2048]), n * 2048),
                1);
        }
        // Overwritable media: the newest volume descriptors also at the disc's
        // start, up to their terminator (blocks after it may hold the data of an
        // earlier session made by another program).
        if (overwrite) {
            uint32_t end = 16;
            while (end < 32 && image[size_t(end) * 2048] != 255) ++end;
            EXPECT_EQ(Write10(d, 16, end + 1 - 16, const_cast<uint8_t*>(&image[16 * 2048]),
                              (end + 1 - 16) * 2048),
                      1);
        }
        EXPECT_EQ(SynchronizeCache(d, 0), 1);
        if (!overwrite) {
            EXPECT_EQ(CloseTrack(d, 1, 0), 1);
            EXPECT_EQ(CloseTrack(d, 0, 0), 1);
        }
        return start;
    }

    // Burns a session of one memory file in the root.
    void BurnFile(std::u16string_view name, uint64_t size, int joliet = 1, int longNames = 0) {
        ImagePtr ctx = Compilation();
        if (longNames) ResetCompilation(ctx.get(), 1);
        SetJoliet(ctx.get(), joliet);
        AddMemoryFile(ctx.get(), u"\\", name, size);
        Burn(ctx.get());
    }

    // The sectors of the compilation laid out for `start`: the leading
    // structures and the memory files' data.
    static std::vector<uint8_t> SessionImage(ImageContext* ctx, uint32_t start) {
        ctx->sessionStartLba = start;
        PrepareImage(ctx);
        const std::vector<uint8_t> leading = imagetest::LeadingBytes(ctx);
        EXPECT_FALSE(leading.empty());
        std::vector<uint8_t> image(size_t(ctx->imageSectors) * 2048);
        std::memcpy(image.data(), leading.data(), leading.size());
        for (FileNode* f : ctx->files) {
            if (f->directory || f->imported || !f->size || !f->readCallback) continue;
            uint32_t n = static_cast<uint32_t>(f->size);
            f->readCallback(f, 0, &image[size_t(ctx->dataStart + f->extent) * 2048], &n, nullptr);
        }
        return image;
    }

    // Puts in a new disc of `kind` that holds `image` from block 0 (one closed
    // session on recordable kinds).
    bool Insert(const std::string& kind, const std::vector<uint8_t>& image) {
        kv::dev::MediumKind k;
        if (!kv::dev::MediumKindFromName(kind, &k)) return false;
        const std::string path = dir_ / "disc.iso";
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) return false;
        std::fwrite(image.data(), 1, image.size(), f);
        std::fclose(f);
        return recorder->Insert(k, path);
    }

    // The file that holds the whole disc.
    std::string Backing() const { return recorder->backingPath(); }

    bool ok = false;
    std::shared_ptr<kv::dev::VirtualRecorder> recorder;

private:
    kvtest::VirtualDrives drives_;
    kvtest::TempDir dir_;
    kvtest::DevicePtr dev_;
};

// ---- sessions written by the engine

// The first session of every test disc: files with and without a dot, an empty
// file, a name whose UCS-2 low byte is a ';', nested folders.
void FirstSession(ImageContext* ctx) {
    AddMemoryFile(ctx, u"\\", u"a.txt", 5000);
    ASSERT_NE(CreateFolder(ctx, u"\\", u"docs"), nullptr);
    ASSERT_NE(CreateFolder(ctx, u"\\docs", u"deep"), nullptr);
    AddMemoryFile(ctx, u"\\docs", u"Makefile", 3000, kTime2);
    AddMemoryFile(ctx, u"\\docs", u"empty.dat", 0);
    AddMemoryFile(ctx, u"\\docs\\deep", u"\u013Bx.bin", 70000);
}

TEST(SessionImport, AppendedSessionsKeepTheOldFilesOnEveryKind) {
    // Local time one hour east of UTC: the recorded dates carry the zone.
    kvtest::EnvGuard tz("TZ", "XXX-1");
    const struct {
        const char* kind;
        bool sessions;  // sequential media count sessions; overwritable have one
    } cases[] = {{"cd-r", true},  {"cd-rw", true},    {"dvd-r", true},   {"dvd-rw", true},
                 {"dvd+r", true}, {"dvd+r-dl", true}, {"dvd+rw", false}, {"dvd-ram", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        Recorder v(c.kind);
        ASSERT_TRUE(v.ok);

        ImagePtr first = v.Compilation();
        FirstSession(first.get());
        v.Burn(first.get());
        Tree expected = TreeOf(first.get());

        // Each later session imports the last one and adds a file.
        for (int s = 2; s <= 3; ++s) {
            SCOPED_TRACE(s);
            ImagePtr next = v.Compilation();
            EXPECT_EQ(ImportSession(next.get(), 0, u"\\"), c.sessions ? s - 1 : 1);
            EXPECT_EQ(next->recordingState.load(), 0);
            Tree got = TreeOf(next.get());
            EXPECT_EQ(got, expected);
            for (const auto& [path, seen] : got)
                EXPECT_EQ(seen.imported, !seen.dir && seen.size ? 1 : 0) << path;
            // Imported files take no data sectors.
            PrepareImage(next.get());
            EXPECT_EQ(next->fileSectors, 0u);

            const std::u16string name = u"new" + std::u16string(1, char16_t(u'0' + s)) + u".bin";
            AddMemoryFile(next.get(), u"\\docs", name, 10000 * s, kTime2);
            v.Burn(next.get());
            expected = TreeOf(next.get());
        }
        ImagePtr last = v.Compilation();
        EXPECT_EQ(ImportSession(last.get(), 0, u"\\"), c.sessions ? 3 : 1);
        EXPECT_EQ(TreeOf(last.get()), expected);
        EXPECT_EQ(TreeOf(last.get()).count("\\docs\\new3.bin"), 1u);

        if (c.sessions) {
            // An earlier session by its number: its own tree.
            ImagePtr older = v.Compilation();
            EXPECT_EQ(ImportSession(older.get(), 2, u"\\"), 2);
            Tree t = TreeOf(older.get());
            EXPECT_EQ(t.count("\\docs\\new2.bin"), 1u);
            EXPECT_EQ(t.count("\\docs\\new3.bin"), 0u);
            EXPECT_EQ(t.at("\\a.txt"), expected.at("\\a.txt"));
        }
    }
}

// ---- first sessions made by the Debian image writers

struct WriterCase {
    const char* name;
    const char* writer;
    std::vector<std::string> options;
};

// The pattern FillPattern gives a memory file, as file content.
std::string PatternBytes(uint64_t size) {
    std::string s(size, '\0');
    uint32_t n = static_cast<uint32_t>(size);
    FillPattern(nullptr, 0, s.data(), &n, nullptr);
    return s;
}

class ForeignSessions : public ::testing::TestWithParam<WriterCase> {};

// A first session by another program, without a Joliet tree or with one, on a
// write-once and an overwritable disc; the next session imports it and adds a
// file. Every reader lists the old files in the new session by the names the
// first writer's readers showed, with their content, next to the new file.
TEST_P(ForeignSessions, AppendedSessionListsEveryOldFile) {
    const WriterCase& c = GetParam();
    for (const char* program : {c.writer, "xorriso"}) {
        if (kvtest::Run({"sh", "-c", std::string("command -v ") + program}).status != 0)
            GTEST_SKIP() << program << " is not installed";
    }
    kvtest::TempDir tmp;
    tmp.Write("src/readme.txt", "hello\n");
    tmp.Write("src/Makefile", "all:\n");
    tmp.Write("src/caf\xC3\xA9.txt", "coffee\n");
    tmp.Write("src/a rather long file name.text", "long\n");
    tmp.Write("src/docs/notes of the day.txt", std::string(5000, 'n'));
    tmp.WriteSized("src/docs/deep/data.bin", 70000);
    for (int i = 1; i <= 3; ++i)
        tmp.Write("src/photos/photograph " + std::to_string(i) + ".jpg", std::to_string(i));
    tmp.MakeDir("src/empty");
    std::vector<std::string> options = c.options;
    if (std::string(c.writer) == "genisoimage")
        options.insert(options.begin(), {"-input-charset", "utf-8"});
    kvtest::RunResult r =
        kvtest::WriteWithImageWriter(c.writer, options, tmp / "src", tmp / "first.iso");
    ASSERT_EQ(r.status, 0) << r.out;
    // What the first session's readers show: the expected tree of the second.
    r = kvtest::ExtractWithXorriso(tmp / "first.iso", tmp / "expected", true);
    ASSERT_EQ(r.status, 0) << r.out;
    // The new file goes into the old folder, whichever case its name has.
    const std::string added = PatternBytes(9000);
    const bool upper = kvtest::Run({"test", "-d", tmp / "expected/DOCS"}).status == 0;
    tmp.Write(std::string("expected/") + (upper ? "DOCS" : "docs") + "/added later.bin", added);
    const std::string image = kvtest::ReadFile(tmp / "first.iso");

    for (const char* kind : {"cd-r", "dvd+rw"}) {
        SCOPED_TRACE(kind);
        Recorder v(kind);
        ASSERT_TRUE(v.ok);
        ASSERT_TRUE(v.Insert(kind, std::vector<uint8_t>(image.begin(), image.end())));
        ImagePtr ctx = v.Compilation();
        testing::internal::CaptureStdout();
        EXPECT_EQ(ImportSession(ctx.get(), 0, u"\\"), 1);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(GetFileCount(ctx.get()), 13);
        AddMemoryFile(ctx.get(), u"\\docs", u"added later.bin", added.size());
        const uint32_t start = v.Burn(ctx.get());
        ASSERT_GT(start, 0u);

        // Write-once: the new session read where it starts; overwritable: from
        // the disc's start, where its descriptors were copied.
        const bool overwrite = std::string(kind) == "dvd+rw";
        std::vector<std::string> judge = {"/usr/bin/python3",
                                          kvtest::SourceDir() + "/tests/support/judge_image.py",
                                          v.Backing(), tmp / "expected"};
        // isoinfo cannot show a name outside Latin code pages (café.txt).
        judge.insert(judge.end(),
                     {"--readers", overwrite ? "pycdlib,xorriso,7z,bsdtar" : "xorriso"});
        if (!overwrite) judge.insert(judge.end(), {"--session", std::to_string(start)});
        r = kvtest::Run(judge);
        EXPECT_EQ(r.status, 0) << r.out;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Writers, ForeignSessions,
    ::testing::Values(WriterCase{"xorriso_rock_ridge", "xorriso", {}},
                      WriterCase{"genisoimage_level1", "genisoimage", {}},
                      WriterCase{"genisoimage_level2", "genisoimage", {"-iso-level", "2"}},
                      WriterCase{"genisoimage_rock_ridge_joliet", "genisoimage", {"-R", "-J"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SessionImport, NamesAsRecordedAndTheTreeListing) {
    Recorder v("cd-r");
    ASSERT_TRUE(v.ok);
    ImagePtr first = v.Compilation();
    FirstSession(first.get());
    v.Burn(first.get());

    ImagePtr ctx = v.Compilation();
    testing::internal::CaptureStdout();
    ASSERT_EQ(ImportSession(ctx.get(), 0, "\\"), 1);
    const std::string listing = testing::internal::GetCapturedStdout();

    DirNode* docs = LookupDirectory(ctx.get(), u"\\docs");
    ASSERT_NE(docs, nullptr);
    // The Joliet name without the ";1" suffix; a file without extension has no
    // dot in its wide name and keeps the separator in its ISO 9660 name.
    FileNode* make = FindEntry(docs, u"Makefile");
    ASSERT_NE(make, nullptr);
    EXPECT_EQ(make->NameW(), u"Makefile");
    EXPECT_EQ(make->Name(), "MAKEFILE.");
    EXPECT_EQ(make->size, 3000u);
    // A character whose low byte is ';' does not end the name.
    DirNode* deep = LookupDirectory(ctx.get(), u"\\docs\\deep");
    ASSERT_NE(deep, nullptr);
    ASSERT_NE(deep->children, nullptr);
    EXPECT_EQ(deep->children->NameW(), u"\u013Bx.bin");
    // An empty file has no data on the disc: extent 0, not imported.
    FileNode* empty = FindEntry(docs, u"empty.dat");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->extent, 0u);
    EXPECT_EQ(empty->imported, 0);

    const std::string expected =
        "a.txt\n"
        "docs\n"
        "   deep\n"
        "      \xC4\xBBx.bin\n"
        "   Makefile\n"
        "   empty.dat\n";
    EXPECT_EQ(listing, expected);
}

TEST(SessionImport, DuplicatePolicyBeforeAndAfterTheImport) {
    Recorder v("cd-r");
    ASSERT_TRUE(v.ok);
    v.BurnFile(u"a.txt", 100);

    // A file added after the import is the newer state: it replaces the
    // imported one whatever the policy, which then decides between it and a
    // second file added (of 9 bytes). Before the import the policy decides.
    const struct {
        int mode;
        bool addFirst;  // the local file is added before the import, else after
        uint64_t size;  // of the entry that stays
        uint8_t imported;
        size_t replaced;  // imported files replaced by newer ones
    } cases[] = {
        {0, false, 7, 0, 1}, {1, false, 9, 0, 1}, {0, true, 7, 0, 0}, {1, true, 100, 1, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << (c.addFirst ? " first" : ""));
        ImagePtr ctx = v.Compilation();
        SetDuplicateMode(ctx.get(), c.mode);
        if (c.addFirst) AddMemoryFile(ctx.get(), u"\\", u"a.txt", 7);
        ImportSession(ctx.get(), 0, u"\\");
        if (!c.addFirst) {
            AddMemoryFile(ctx.get(), u"\\", u"a.txt", 7);
            AddMemoryFile(ctx.get(), u"\\", u"A.TXT", 9);
        }
        EXPECT_EQ(GetFileCount(ctx.get()), 1);
        FileNode* a = FindEntry(ctx->root, u"a.txt");
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->size, c.size);
        EXPECT_EQ(a->imported, c.imported);
        ASSERT_EQ(ctx->replacedCarried.size(), c.replaced);
        if (c.replaced) {
            EXPECT_EQ(ctx->replacedCarried[0], "\\a.txt");
        }
    }
}

TEST(SessionImport, TargetFolderAndSessionsWithoutATreeToImport) {
    Recorder v("cd-r");
    ASSERT_TRUE(v.ok);
    ImagePtr blank = v.Compilation();
    EXPECT_EQ(ImportSession(blank.get(), 0, u"\\"), 0) << "a blank disc has no session";
    EXPECT_EQ(GetFileCount(blank.get()), 0);

    // ISO 9660 only: the primary tree, by its identifiers as readers show them.
    v.BurnFile(u"a.txt", 100, 0);
    ImagePtr ctx = v.Compilation();
    EXPECT_EQ(ImportSession(ctx.get(), 0, u"\\"), 1);
    EXPECT_EQ(GetFileCount(ctx.get()), 1);
    ASSERT_NE(FindEntry(ctx->root, u"A.TXT"), nullptr);
    EXPECT_EQ(FindEntry(ctx->root, u"A.TXT")->NameW(), u"A.TXT");
    EXPECT_EQ(FindEntry(ctx->root, u"A.TXT")->imported, 1);

    v.BurnFile(u"b.txt", 100);
    ImagePtr into = v.Compilation();
    ASSERT_NE(CreateFolder(into.get(), u"\\", u"old"), nullptr);
    EXPECT_EQ(ImportSession(into.get(), 0, u"\\old"), 2);
    EXPECT_NE(FindEntry(LookupDirectory(into.get(), u"\\old"), u"b.txt"), nullptr);
    ImagePtr missing = v.Compilation();
    EXPECT_EQ(ImportSession(missing.get(), 2, u"\\nowhere"), 2);
    EXPECT_NE(FindEntry(missing->root, u"b.txt"), nullptr) << "an unknown target is the root";
    ImagePtr none = v.Compilation();
    EXPECT_EQ(ImportSession(none.get(), 9, u"\\"), 0) << "no such track: nothing to import";
    EXPECT_EQ(GetFileCount(none.get()), 0);

    // Volume descriptors whose trees list nothing: a failure, not 0 files.
    for (int joliet : {1, 0}) {
        SCOPED_TRACE(joliet);
        ImagePtr empty = v.Compilation();
        SetJoliet(empty.get(), joliet);
        v.Burn(empty.get());
        ImagePtr after = v.Compilation();
        EXPECT_EQ(ImportSession(after.get(), 0, u"\\"), -1);
        EXPECT_EQ(after->lastError, kErrorNoSessionTree);
        EXPECT_EQ(after->recordingState.load(), 0);
        EXPECT_EQ(GetFileCount(after.get()), 0);
    }
}

// A session with more folders than the compilation can take in: leaving the
// rest out would make the next session hide them, so the import fails and
// names the first folder that did not fit.
TEST(SessionImport, FoldersBeyondTheLimitFailTheImport) {
    Recorder v("cd-r");
    ASSERT_TRUE(v.ok);
    ImagePtr disc = v.Compilation();
    for (const char16_t* name : {u"a1", u"a2", u"a3"})
        ASSERT_NE(CreateFolder(disc.get(), u"\\", name), nullptr);
    v.Burn(disc.get());

    // Room left for two of the disc's three folders.
    ImagePtr ctx = v.Compilation();
    ASSERT_NE(CreateFolder(ctx.get(), u"\\", u"mine"), nullptr);
    for (int i = 0; ctx->dirCount < kMaxDirNodes - 2; ++i) {
        const std::u16string name = u"f" + kv::os::Utf8ToWide(std::to_string(i));
        ASSERT_NE(CreateFolder(ctx.get(), u"\\mine", name.c_str()), nullptr) << i;
    }
    testing::internal::CaptureStdout();
    EXPECT_EQ(ImportSession(ctx.get(), 0, u"\\"), -1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(ctx->lastError, kErrorInvalidName);
    EXPECT_EQ(std::u16string(ctx->currentFileName), u"a3");
    EXPECT_NE(ctx->nameRefusal.find(u"hide"), std::u16string::npos);
    EXPECT_EQ(ctx->recordingState.load(), 0);

    // With room for all three, the same disc imports.
    ImagePtr room = v.Compilation();
    testing::internal::CaptureStdout();
    EXPECT_EQ(ImportSession(room.get(), 0, u"\\"), 1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(GetFolderCount(room.get()), 4);
}

TEST(SessionImport, LongNamesSessionIsReadThroughItsJolietDescriptor) {
    Recorder v("dvd+r");
    ASSERT_TRUE(v.ok);
    v.BurnFile(u"a long file name.txt", 100, 1, 1);
    ImagePtr ctx = v.Compilation();
    EXPECT_EQ(ImportSession(ctx.get(), 0, u"\\"), 1);
    ASSERT_NE(ctx->root->children, nullptr);
    // The enhanced descriptor comes first, but the Joliet tree is the one read.
    EXPECT_EQ(ctx->root->children->NameW(), u"a long file name.txt");
    EXPECT_EQ(ctx->root->children->imported, 1);
}

TEST(SessionImport, RefusedWhileARecordingRunsAndImportingStateMeanwhile) {
    ImagePtr ctx(CreateImageContext());
    kvtest::DevicePtr dev(CreateDeviceContext());
    ctx->device = dev.get();
    kvtest::FakeDrive drive(dev.get());
    std::vector<int> states;
    drive.handler = [&](const kvtest::SentCommand&) {
        states.push_back(ctx->recordingState.load());
        return kvtest::FakeReply::Check(5, 0x24, 0);
    };
    // Nothing could be read: nothing to import.
    EXPECT_EQ(ImportSession(ctx.get(), 1, u"\\"), 0);
    ASSERT_FALSE(states.empty());
    for (int s : states) EXPECT_EQ(s, kStateImporting);
    EXPECT_EQ(ctx->recordingState, 0);

    states.clear();
    ctx->recordingState = 1;
    EXPECT_EQ(ImportSession(ctx.get(), 1, u"\\"), 0);
    EXPECT_TRUE(states.empty()) << "no command is sent";
    EXPECT_EQ(ctx->recordingState, 1);
    ctx->recordingState = 0;
}

// ---- crafted directory sectors

constexpr uint32_t kRoot = 20;  // first directory block of a crafted disc

// A disc image of crafted sectors: a Joliet descriptor at block 16 whose root
// directory lies at block 20, a terminator at 17, and directories put
// together record by record.
class CraftedDisc {
public:
    explicit CraftedDisc(uint32_t blocks = 64) : image_(size_t(blocks) * 2048, 0) {
        uint8_t* d = Sector(16);
        d[0] = 2;
        std::memcpy(d + 1, "CD001", 5);
        d[6] = 1;
        PutLe32(d + 80, blocks);
        d[881] = 1;  // UCS-2 identifiers
        Root(kRoot, 2048);
        uint8_t* t = Sector(17);
        t[0] = 255;
        std::memcpy(t + 1, "CD001", 5);
    }
    // The descriptor at block 16 as a primary one (8-bit identifiers).
    void Primary() { Sector(16)[0] = 1; }
    void VolumeSize(uint32_t blocks) { PutLe32(Sector(16) + 80, blocks); }
    void Root(uint32_t extent, uint32_t length) {
        PutLe32(Sector(16) + 158, extent);
        PutLe32(Sector(16) + 166, length);
    }
    uint8_t* Sector(uint32_t b) { return &image_[size_t(b) * 2048]; }
    const std::vector<uint8_t>& image() const { return image_; }

    // Appends a record at `at` in block b and returns the next free position. A
    // length of 0 takes the right one for the identifier.
    uint32_t Put(uint32_t b, uint32_t at, const std::vector<uint8_t>& id, uint32_t extent,
                 uint32_t length, uint8_t flags, uint32_t recordLength = 0) {
        const uint32_t len = recordLength ? recordLength : 33 + id.size() + (id.size() % 2 == 0);
        uint8_t* r = Sector(b) + at;
        r[0] = static_cast<uint8_t>(len);
        PutLe32(r + 2, extent);
        PutLe32(r + 10, length);
        const uint8_t date[7] = {120, 9, 13, 12, 26, 40, 0};
        std::memcpy(r + 18, date, 7);
        r[25] = flags;
        r[32] = static_cast<uint8_t>(id.size());
        std::memcpy(r + 33, id.data(), std::min<size_t>(id.size(), 2048 - at - 33));
        return at + len;
    }
    // A record with 8-bit identifier `id` and System Use bytes `su` after it.
    uint32_t PutSu(uint32_t b, uint32_t at, const std::string& id, uint32_t extent, uint32_t length,
                   uint8_t flags, const std::vector<uint8_t>& su) {
        const uint32_t idBytes = static_cast<uint32_t>(id.size()) + (id.size() % 2 == 0);
        const uint32_t len = 33 + idBytes + static_cast<uint32_t>(su.size());
        Put(b, at, std::vector<uint8_t>(id.begin(), id.end()), extent, length, flags, len);
        std::memcpy(Sector(b) + at + 33 + idBytes, su.data(), su.size());
        return at + len;
    }
    // "." and ".." at the start of block b; returns where the next record goes.
    uint32_t Dots(uint32_t b) {
        uint32_t at = Put(b, 0, {0}, b, 2048, 2);
        return Put(b, at, {1}, kRoot, 2048, 2);
    }
    uint32_t File(uint32_t b, uint32_t at, std::u16string_view name, uint32_t extent = 40,
                  uint32_t length = 100, uint8_t flags = 0) {
        return Put(b, at, Ucs2(name), extent, length, flags);
    }
    uint32_t Dir(uint32_t b, uint32_t at, std::u16string_view name, uint32_t extent,
                 uint32_t length = 2048) {
        return Put(b, at, Ucs2(name), extent, length, 2);
    }

private:
    std::vector<uint8_t> image_;
};

// Imports the crafted disc (on a CD-R) and returns the tree; with a trace log
// at `tracePath` meanwhile.
Tree ImportCrafted(const CraftedDisc& disc, ImagePtr* keep = nullptr,
                   const std::string& tracePath = {}) {
    Recorder v("cd-r");
    EXPECT_TRUE(v.ok);
    if (!tracePath.empty()) {
        EXPECT_EQ(OpenTraceLog(tracePath.c_str()), 1);
    }
    EXPECT_TRUE(v.Insert("cd-r", disc.image()));
    ImagePtr ctx = v.Compilation();
    testing::internal::CaptureStdout();
    EXPECT_EQ(ImportSession(ctx.get(), 0, u"\\"), 1);
    testing::internal::GetCapturedStdout();
    if (!tracePath.empty()) CloseTraceLog();
    Tree t = TreeOf(ctx.get());
    if (keep) *keep = std::move(ctx);
    return t;
}

std::vector<std::string> Paths(const Tree& t) {
    std::vector<std::string> p;
    for (const auto& [path, seen] : t) p.push_back(path);
    return p;
}

using Paths_ = std::vector<std::string>;

TEST(SessionImportCrafted, RecordsAreBoundsChecked) {
    CraftedDisc disc;
    // Sector 1 of the root: a good record, a record too short, one that is
    // never reached. Sector 2: an identifier longer than its record (skipped),
    // then a good record, then a record running past the sector's end.
    disc.Root(kRoot, 3 * 2048);
    uint32_t at = disc.Dots(kRoot);
    at = disc.File(kRoot, at, u"one");
    at = disc.Put(kRoot, at, Ucs2(u"short"), 40, 1, 0, 20);
    disc.File(kRoot, at, u"unreached");
    at = disc.Put(kRoot + 1, 0, Ucs2(u"toolongforit"), 40, 1, 0, 40);
    at = disc.File(kRoot + 1, at, u"two");
    disc.Put(kRoot + 1, 2048 - 40, Ucs2(u"past the end of it"), 40, 1, 0, 80);
    // Sector 3: records to its very last byte (fillers that are "." records).
    at = 0;
    for (uint32_t len : {250, 250, 250, 250, 250, 250, 250, 228, 34})
        at = disc.Put(kRoot + 2, at, {0}, kRoot, 2048, 2, len);
    EXPECT_EQ(disc.File(kRoot + 2, at, u"x"), 2048u);
    EXPECT_EQ(Paths(ImportCrafted(disc)), (Paths_{"\\one", "\\two", "\\x"}));
}

TEST(SessionImportCrafted, NamesThatCannotBeEntriesAreSkipped) {
    CraftedDisc disc;
    uint32_t at = disc.Dots(kRoot);
    using namespace std::string_view_literals;
    const std::u16string_view bad[] = {u"a/b", u"a\\b", u"tab\there", u"del\x7F",
                                       u";1",  u".",    u"..",        u"nul\0x"sv};
    for (std::u16string_view name : bad) at = disc.File(kRoot, at, name);
    at = disc.Put(kRoot, at, {0x00, 0x41, 0x00}, 40, 100, 0);  // odd length: "A"
    at = disc.File(kRoot, at, u"good;1");

    kvtest::TempDir dir;
    EXPECT_EQ(Paths(ImportCrafted(disc, nullptr, dir / "trace.log")), (Paths_{"\\A", "\\good"}));
    // Each one is named in the trace log, control characters shown as '?'.
    const std::string log = kvtest::ReadFile(dir / "trace.log");
    EXPECT_NE(log.find("Import: skipping \"tab?here\" in \\ (not a usable name)"),
              std::string::npos)
        << log;
    size_t skipped = 0;
    for (size_t at = 0; (at = log.find("(not a usable name)", at)) != std::string::npos; ++at)
        ++skipped;
    EXPECT_EQ(skipped, std::size(bad));
}

// Earlier sessions of this program recorded a file without extension as
// "Makefile." in Joliet: it comes back as "Makefile", the name a local file of
// that name meets and replaces.
TEST(SessionImportCrafted, OldNamesWithATrailingDotAreFoundAndReplaced) {
    CraftedDisc disc;
    uint32_t at = disc.Dots(kRoot);
    at = disc.File(kRoot, at, u"Makefile.;1", 40, 100);
    at = disc.File(kRoot, at, u"README.", 41, 100);
    disc.Dir(kRoot, at, u"dir.", 22);
    disc.Dots(22);
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        ImagePtr ctx;
        Tree t = ImportCrafted(disc, &ctx);
        EXPECT_EQ(Paths(t), (Paths_{"\\Makefile", "\\README", "\\dir."}));
        SetDuplicateMode(ctx.get(), mode);
        FileNode* local = AddMemoryFile(ctx.get(), u"\\", u"Makefile", 7);
        EXPECT_EQ(local, FindEntry(ctx->root, u"Makefile"));
        EXPECT_EQ(GetFileCount(ctx.get()), 3);
        // The file added after the import is the newer one, whatever the policy.
        EXPECT_EQ(local->imported, 0);
        EXPECT_EQ(local->size, 7u);
    }
}

// System Use entries of Rock Ridge.
std::vector<uint8_t> Nm(const std::string& name, uint8_t flags = 0) {
    std::vector<uint8_t> e(5 + name.size());
    e[0] = 'N', e[1] = 'M', e[2] = static_cast<uint8_t>(e.size()), e[3] = 1, e[4] = flags;
    std::copy(name.begin(), name.end(), e.begin() + 5);
    return e;
}
std::vector<uint8_t> Ce(uint32_t block, uint32_t offset, uint32_t length) {
    std::vector<uint8_t> e(28, 0);
    e[0] = 'C', e[1] = 'E', e[2] = 28, e[3] = 1;
    PutLe32(&e[4], block), PutLe32(&e[12], offset), PutLe32(&e[20], length);
    return e;
}
std::vector<uint8_t> Cl(uint32_t block) {
    std::vector<uint8_t> e(12, 0);
    e[0] = 'C', e[1] = 'L', e[2] = 12, e[3] = 1;
    PutLe32(&e[4], block);
    return e;
}
std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// A primary tree with Rock Ridge entries: names from NM, continued through CE
// areas; continuation areas outside the disc or in a loop, a name too long,
// and a directory moved away (CL, RE) end without harm.
TEST(SessionImportCrafted, RockRidgeNames) {
    CraftedDisc disc(64);
    disc.Primary();
    const std::vector<uint8_t> sp = {'S', 'P', 7, 1, 0xBE, 0xEF, 0};
    uint32_t at = disc.PutSu(kRoot, 0, std::string(1, '\0'), kRoot, 2048, 2, sp);
    at = disc.Put(kRoot, at, {1}, kRoot, 2048, 2);
    at = disc.PutSu(kRoot, at, "FILE1.;1", 40, 10, 0, Nm("long name one.txt"));
    at = disc.PutSu(kRoot, at, "FILE2.;1", 40, 10, 0, Cat({Nm("part1", 1), Ce(30, 100, 12)}));
    at = disc.PutSu(kRoot, at, "FILE3.;1", 40, 10, 0, Cat({Nm("x", 1), Ce(99999, 0, 12)}));
    at = disc.PutSu(kRoot, at, "FILE4.;1", 40, 10, 0, Cat({Nm("ab", 1), Ce(31, 0, 35)}));
    at = disc.PutSu(kRoot, at, "FILE5.;1", 40, 10, 0, Cat({Nm("y", 1), Ce(31, 2040, 100)}));
    at = disc.PutSu(kRoot, at, "FILE6.;1", 40, 10, 0,
                    Cat({Nm(std::string(60, 'z'), 1), Nm(std::string(60, 'z'))}));
    at = disc.Put(kRoot, at, {'F', 'I', 'L', 'E', '7', '.', ';', '1'}, 40, 10, 0);
    at = disc.PutSu(kRoot, at, "DIR", 22, 2048, 2, Nm("Folder"));
    at = disc.PutSu(kRoot, at, "MOVED", 0, 0, 0, Cat({Nm("moved"), Cl(24)}));
    disc.PutSu(kRoot, at, "RR_MOVED", 25, 2048, 2, Nm("rr_moved"));
    // FILE2's continuation: the rest of its name. FILE4's: itself again.
    std::memcpy(disc.Sector(30) + 100, Nm("-part2").data(), 11);
    const std::vector<uint8_t> loop = Cat({Nm("ab", 1), Ce(31, 0, 35)});
    std::memcpy(disc.Sector(31), loop.data(), loop.size());
    disc.PutSu(22, disc.Dots(22), "A.;1", 41, 10, 0, Nm("inner"));
    // The moved directory: listed at its CL record, not in rr_moved.
    uint32_t m = disc.Put(24, 0, {0}, 24, 2048, 2);
    m = disc.Put(24, m, {1}, kRoot, 2048, 2);
    disc.PutSu(24, m, "B.;1", 42, 10, 0, Nm("b.txt"));
    m = disc.Dots(25);
    disc.PutSu(25, m, "MOVED", 24, 2048, 2, Cat({Nm("moved"), {'R', 'E', 4, 1}}));

    kvtest::TempDir dir;
    ImagePtr ctx;
    Tree t = ImportCrafted(disc, &ctx, dir / "trace.log");
    std::string loopName;
    for (int i = 0; i < 16; ++i) loopName += "ab";
    EXPECT_EQ(Paths(t), (Paths_{"\\FILE7", "\\Folder", "\\Folder\\inner", "\\" + loopName,
                                "\\long name one.txt", "\\moved", "\\moved\\b.txt", "\\part1-part2",
                                "\\rr_moved", "\\x", "\\y"}));
    const std::string log = kvtest::ReadFile(dir / "trace.log");
    EXPECT_NE(log.find("continuation area at block 99999"), std::string::npos) << log;
    EXPECT_NE(log.find("Skipping file name (length > 98)"), std::string::npos) << log;
}

// Carried-over entries get ISO 9660 names as files added from a folder do: a
// valid 8.3 name stays, any other gets a numbered short name in the order of the
// old tree; an old tree of 8-bit identifiers lends its valid ones. A long name
// that is itself the short name another entry was given keeps it (the layout
// gives the other a new number).
TEST(SessionImportCrafted, CarriedOverEntriesGetShortNames) {
    CraftedDisc joliet;
    uint32_t at = joliet.Dots(kRoot);
    for (const char16_t* name : {u"Photograph 001.jpg", u"Photograph 002.jpg", u"readme.txt",
                                 u"caf\u00E9.txt", u"Makefile", u"PHOTOG~1.JPG"})
        at = joliet.File(kRoot, at, name);
    at = joliet.Dir(kRoot, at, u"holiday pictures 2024", 22);
    joliet.Dir(kRoot, at, u"holiday pictures 2025", 23);
    joliet.Dots(22);
    joliet.Dots(23);

    CraftedDisc rockRidge;
    rockRidge.Primary();
    const std::vector<uint8_t> sp = {'S', 'P', 7, 1, 0xBE, 0xEF, 0};
    at = rockRidge.PutSu(kRoot, 0, std::string(1, '\0'), kRoot, 2048, 2, sp);
    at = rockRidge.Put(kRoot, at, {1}, kRoot, 2048, 2);
    at = rockRidge.PutSu(kRoot, at, "PHOTO_01.JPG;1", 40, 10, 0, Nm("photo one.jpg"));
    at = rockRidge.PutSu(kRoot, at, "PHOTO ONE.;1", 40, 10, 0, Nm("photo two.jpg"));
    at = rockRidge.PutSu(kRoot, at, "PHOTO_01.JPG;1", 40, 10, 0, Nm("photo three.jpg"));
    rockRidge.PutSu(kRoot, at, "LONGDIR", 22, 2048, 2, Nm("a long folder name"));
    rockRidge.Dots(22);

    const struct {
        const char* what;
        const CraftedDisc* disc;
        std::map<std::string, std::string> want;  // long name -> ISO 9660 identifier
    } cases[] = {
        {"Joliet tree",
         &joliet,
         {{"Photograph 001.jpg", "PHOTOG~3.JPG"},
          {"Photograph 002.jpg", "PHOTOG~2.JPG"},
          {"readme.txt", "README.TXT"},
          {"caf\xC3\xA9.txt", "CAF_~1.TXT"},
          {"Makefile", "MAKEFILE."},
          {"PHOTOG~1.JPG", "PHOTOG~1.JPG"},
          {"holiday pictures 2024", "HOLIDA~1"},
          {"holiday pictures 2025", "HOLIDA~2"}}},
        {"Rock Ridge tree",
         &rockRidge,
         {{"photo one.jpg", "PHOTO_01.JPG"},
          {"photo two.jpg", "PHOTOT~1.JPG"},
          {"photo three.jpg", "PHOTOT~2.JPG"},
          {"a long folder name", "LONGDIR"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ImagePtr ctx;
        ImportCrafted(*c.disc, &ctx);
        ASSERT_TRUE(ctx);
        PrepareImage(ctx.get());
        std::map<std::string, std::string> got;
        for (const FileNode* e = ctx->root->children; e; e = e->next) {
            got[kv::os::WideToUtf8(e->NameW())] = std::string(e->Name());
            if (e->directory) {
                EXPECT_EQ(std::string(e->directory->name), std::string(e->Name()));
            }
        }
        EXPECT_EQ(got, c.want);
    }
}

TEST(SessionImportCrafted, LoopsAndDepthEnd) {
    CraftedDisc disc(400);
    uint32_t at = disc.Dots(kRoot);
    at = disc.Dir(kRoot, at, u"self", kRoot);  // back to the root
    at = disc.Dir(kRoot, at, u"sub", 21);
    at = disc.Dir(kRoot, at, u"again", 21);  // a second record of sub's extent
    at = disc.Dir(kRoot, at, u"chain", 30);
    uint32_t s = disc.Dots(21);
    s = disc.File(21, s, u"f");
    disc.Dir(21, s, u"loop", 21);  // into itself
    // A chain of directories deeper than the import goes.
    for (uint32_t b = 30; b < 30 + kMaxImportDepth + 20; ++b)
        disc.Dir(b, disc.Dots(b), u"d", b + 1);

    ImagePtr ctx;
    Tree t = ImportCrafted(disc, &ctx);
    EXPECT_EQ(t.count("\\sub\\f"), 1u);
    EXPECT_EQ(t.count("\\sub\\loop"), 1u);
    EXPECT_EQ(t.count("\\sub\\loop\\f"), 0u);
    EXPECT_EQ(t.count("\\self\\sub"), 0u);
    EXPECT_EQ(t.count("\\again\\f"), 0u);
    int depth = 0;
    for (DirNode* d = LookupDirectory(ctx.get(), u"\\chain"); d && d->children;
         d = d->children->directory)
        ++depth;
    EXPECT_EQ(depth, kMaxImportDepth);
}

TEST(SessionImportCrafted, ExtentsStayOnTheDisc) {
    CraftedDisc disc(64);  // the volume ends at block 64
    uint32_t at = disc.Dots(kRoot);
    at = disc.File(kRoot, at, u"inside", 60, 4 * 2048);
    at = disc.File(kRoot, at, u"across", 60, 5 * 2048);
    at = disc.File(kRoot, at, u"zero", 0, 100);
    at = disc.File(kRoot, at, u"empty", 99999, 0);
    at = disc.Dir(kRoot, at, u"far", 5000);
    at = disc.Dir(kRoot, at, u"huge", 22, 0xFFFFF800);
    disc.File(22, disc.Dots(22), u"h");
    Tree t = ImportCrafted(disc);
    EXPECT_EQ(Paths(t), (Paths_{"\\empty", "\\far", "\\huge", "\\huge\\h", "\\inside"}));
    EXPECT_EQ(t.at("\\inside").block, 60u);
    EXPECT_EQ(t.at("\\empty").block, 0u);
}

TEST(SessionImportCrafted, UnreadableDirectorySectorsArePassedOver) {
    // The root's second sector lies past the recorded blocks; the buffer then
    // still holds sub's sector, whose records must not land in the root.
    CraftedDisc disc(64);
    disc.VolumeSize(100);
    disc.Root(63, 2 * 2048);
    uint32_t at = disc.Dots(63);
    at = disc.Dir(63, at, u"sub", 21);
    disc.File(21, disc.Dots(21), u"child");
    Tree t = ImportCrafted(disc);
    EXPECT_EQ(Paths(t), (Paths_{"\\sub", "\\sub\\child"}));
}

TEST(SessionImportCrafted, MultiExtentFiles) {
    // Records as the layout writes a file of 4 GiB or more, in small: every
    // record but the last flagged multi-extent and a whole number of sectors
    // long, the extents one after another.
    CraftedDisc disc(64);
    uint32_t at = disc.Dots(kRoot);
    at = disc.File(kRoot, at, u"whole", 40, 4096, 0x80);
    at = disc.File(kRoot, at, u"whole", 42, 2048, 0x80);
    at = disc.File(kRoot, at, u"whole", 43, 100);
    // A gap between the pieces, a piece not of whole sectors, a last piece
    // missing, an interrupted file.
    at = disc.File(kRoot, at, u"gap", 40, 2048, 0x80);
    at = disc.File(kRoot, at, u"gap", 42, 100);
    at = disc.File(kRoot, at, u"ragged", 40, 2000, 0x80);
    at = disc.File(kRoot, at, u"ragged", 41, 100);
    at = disc.File(kRoot, at, u"open", 40, 2048, 0x80);
    at = disc.File(kRoot, at, u"other", 50, 10);
    at = disc.File(kRoot, at, u"tail", 40, 2048, 0x80);
    disc.Dir(kRoot, at, u"d", 22, 2 * 2048);
    // Pieces in two sectors of a directory are one file too.
    disc.File(22, disc.Dots(22), u"span", 44, 2048, 0x80);
    disc.File(23, 0, u"span", 45, 100);
    Tree t = ImportCrafted(disc);
    EXPECT_EQ(Paths(t), (Paths_{"\\d", "\\d\\span", "\\other", "\\whole"}));
    EXPECT_EQ(t.at("\\d\\span").size, 2148u);
    EXPECT_EQ(t.at("\\whole").size, 4096u + 2048 + 100);
    EXPECT_EQ(t.at("\\whole").block, 40u);
}

std::vector<uint8_t> Px(uint32_t mode, uint32_t links) {
    std::vector<uint8_t> e(44, 0);
    e[0] = 'P', e[1] = 'X', e[2] = 44, e[3] = 1;
    PutLe32(&e[4], mode), PutLe32(&e[12], links);
    return e;
}

// What a carried-over file's old Rock Ridge record says that its new one must
// say too: the mode of a file of several extents (from its first record), a
// hard-link count, and the ZF and PN entries as they were. A compilation
// without Rock Ridge refuses a compressed file by name instead.
TEST(SessionImportCrafted, RockRidgeAttributesOfCarriedFiles) {
    CraftedDisc disc(64);
    disc.Primary();
    const std::vector<uint8_t> sp = {'S', 'P', 7, 1, 0xBE, 0xEF, 0};
    std::vector<uint8_t> zf = {'Z', 'F', 16, 1, 'p', 'z', 16, 15, 0, 0, 0, 0, 0, 0, 0, 0};
    PutLe32(&zf[8], 520000), kv::os::PutBe32(&zf[12], 520000);
    std::vector<uint8_t> pn(20, 0);
    pn[0] = 'P', pn[1] = 'N', pn[2] = 20, pn[3] = 1, PutLe32(&pn[12], 3);
    uint32_t at = disc.PutSu(kRoot, 0, std::string(1, '\0'), kRoot, 2048, 2, sp);
    at = disc.Put(kRoot, at, {1}, kRoot, 2048, 2);
    at = disc.PutSu(kRoot, at, "BIG.;1", 40, 4096, 0x80, Cat({Nm("big"), Px(0100640, 1)}));
    at = disc.PutSu(kRoot, at, "BIG.;1", 42, 100, 0, Cat({Nm("big"), Px(0100444, 1)}));
    at = disc.PutSu(kRoot, at, "LINK.;1", 43, 10, 0, Cat({Nm("link"), Px(0100600, 3)}));
    at = disc.PutSu(kRoot, at, "NULL.;1", 0, 0, 0, Cat({Nm("null"), Px(0020644, 1), pn}));
    disc.PutSu(kRoot, at, "TEXT.;1", 44, 2000, 0, Cat({Nm("text.txt"), Px(0100644, 1), zf}));

    Recorder v("cd-r");
    ASSERT_TRUE(v.ok);
    ASSERT_TRUE(v.Insert("cd-r", disc.image()));
    ImagePtr ctx = v.Compilation();
    SetRockRidge(ctx.get(), 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(ImportSession(ctx.get(), 0, u"\\"), 1);
    testing::internal::GetCapturedStdout();
    const FileNode* big = FindEntry(ctx->root, u"big");
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(big->size, 4196u);
    ASSERT_NE(ctx->posix.Find(big), nullptr);
    EXPECT_EQ(ctx->posix.Find(big)->mode, 0100640u);
    auto carried = [&](const char16_t* name) {
        const FileNode* f = FindEntry(ctx->root, name);
        auto it = ctx->carriedRockRidge.find(f);
        return it == ctx->carriedRockRidge.end() ? ImageContext::CarriedRockRidge{"-", 0}
                                                 : it->second;
    };
    EXPECT_EQ(carried(u"link").links, 3u);
    EXPECT_EQ(carried(u"link").entries, "");
    EXPECT_EQ(carried(u"null").entries, std::string(pn.begin(), pn.end()));
    EXPECT_EQ(carried(u"text.txt").entries, std::string(zf.begin(), zf.end()));
    EXPECT_EQ(carried(u"big").entries, "-") << "nothing to carry";

    // The new session's records say the same (the layout and the writer agree
    // on the continuation areas too).
    const std::vector<uint8_t> image = Recorder::SessionImage(ctx.get(), 0);
    const std::string all(image.begin(), image.end());
    EXPECT_NE(all.find(std::string(zf.begin(), zf.end())), std::string::npos);
    EXPECT_NE(all.find(std::string(pn.begin(), pn.end())), std::string::npos);

    ImagePtr plain = v.Compilation();
    testing::internal::CaptureStdout();
    EXPECT_EQ(ImportSession(plain.get(), 0, u"\\"), -1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(plain->lastError, kErrorNotImported);
    EXPECT_NE(plain->importRefusal.find(u"\"\\text.txt\" on the disc is stored compressed"),
              std::u16string::npos);
}

}  // namespace

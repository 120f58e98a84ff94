// Compilations at the size of photo libraries and source trees: the most
// folders a path table can number, and hundreds of thousands of files, built in
// memory with AddFileEntry and CreateFolder, laid out, and read back by
// independent readers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "engine/udf/Udf.h"
#include "tests/engine/image/LayoutFixture.h"
#include "tests/support/TestSupport.h"

using namespace layouttest;

namespace {

bool Installed(const std::string& program) {
    return kvtest::Run({"sh", "-c", "command -v " + program}).status == 0;
}

// "d00042": names that differ in every folder and sort as they were made.
std::u16string Numbered(char16_t prefix, uint32_t i) {
    std::u16string name(1, prefix);
    std::u16string digits;
    for (int k = 0; k < 6; ++k, i /= 10) digits.insert(digits.begin(), char16_t(u'0' + i % 10));
    return name + digits;
}

class LargeCompilation : public ImageLayout {
protected:
    // Writes the image as the recording streams it, for compilations whose
    // files are all empty: the leading structures (only their first
    // `leadingSectors` when given), the UDF file structures (in chunks, they are
    // large here) and the closing anchor. Holes stay holes.
    std::string WriteImage(uint32_t leadingSectors = UINT32_MAX) {
        const std::vector<uint8_t> leading = imagetest::LeadingBytes(ctx);
        EXPECT_FALSE(leading.empty());
        const std::string path = dir_ / "image.iso";
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        EXPECT_GE(fd, 0);
        auto put = [&](uint64_t sector, const void* p, size_t n) {
            EXPECT_EQ(pwrite(fd, p, n, static_cast<off_t>(sector * kSectorSize)),
                      static_cast<ssize_t>(n));
        };
        put(0, leading.data(),
            std::min<uint64_t>(leading.size(), uint64_t{leadingSectors} * kSectorSize));
        if (ctx->udfBridge) {
            std::vector<uint8_t> chunk(size_t{32} * kSectorSize);
            for (uint32_t done = 0; done < ctx->udfStructureSectors; done += 32) {
                const uint32_t n = std::min<uint32_t>(32, ctx->udfStructureSectors - done);
                UdfGenerateSectors(ctx, chunk.data(), n);
                put(ctx->udfStructureStart + done, chunk.data(), size_t{n} * kSectorSize);
            }
            uint8_t anchor[kSectorSize] = {};
            UdfWriteAnchor(ctx, ctx->imageSectors - 1, anchor);
            put(ctx->imageSectors - 1, anchor, sizeof anchor);
        }
        EXPECT_EQ(ftruncate(fd, static_cast<off_t>(uint64_t{ctx->imageSectors} * kSectorSize)), 0);
        close(fd);
        return path;
    }

    kvtest::TempDir dir_;
};

// Lines of a reader's output for which `match` holds.
template <class Match>
size_t CountLines(const std::string& text, Match match) {
    size_t n = 0;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        if (match(std::string_view(text).substr(at, end - at))) ++n;
        at = end + 1;
    }
    return n;
}

bool EndsWith(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// The path table numbers every folder in 16 bits: 65,535 folders (the root
// among them) fit, one more is refused by name before it leaves any trace.
struct FolderShape {
    const char* name;
    uint32_t top;  // folders in the root; the rest are spread below them
};

class FolderLimit : public LargeCompilation, public ::testing::WithParamInterface<FolderShape> {};

TEST_P(FolderLimit, TheLastNumberIsTakenAndOneMoreIsRefused) {
    const FolderShape& shape = GetParam();
    Options(true, false);
    std::vector<std::u16string> tops;
    for (uint32_t i = 0; i < shape.top; ++i) {
        tops.push_back(u"\\" + Numbered(u't', i));
        ASSERT_NE(CreateFolder(ctx, u"\\", tops.back().c_str() + 1), nullptr) << i;
    }
    for (uint32_t i = 0; GetFolderCount(ctx) < kMaxDirNodes; ++i) {
        ASSERT_NE(CreateFolder(ctx, tops[i % tops.size()].c_str(), Numbered(u'd', i).c_str()),
                  nullptr)
            << i;
    }
    ASSERT_EQ(GetFolderCount(ctx), 65535);
    const int files = GetFileCount(ctx);

    // An existing folder is still found; a new one is refused, naming it.
    EXPECT_NE(CreateFolder(ctx, u"\\", tops[0].c_str() + 1), nullptr);
    EXPECT_EQ(CreateFolder(ctx, tops.back().c_str(), u"one too many"), nullptr);
    EXPECT_EQ(ctx->lastError, 10);
    EXPECT_EQ(std::u16string(ctx->currentFileName), u"one too many");
    EXPECT_EQ(ctx->nameRefusal, u"a disc holds at most 65535 folders");
    EXPECT_EQ(LookupDirectory(ctx, tops.back() + u"\\one too many"), nullptr);
    EXPECT_EQ(FindEntry(LookupDirectory(ctx, tops.back()), u"one too many"), nullptr);
    EXPECT_EQ(GetFolderCount(ctx), 65535);
    EXPECT_EQ(GetFileCount(ctx), files);
    // A file still goes in.
    EXPECT_NE(File(tops.back().c_str(), u"after.txt", 0), nullptr);

    // Numbered 1 to 65,535, every folder after its parent.
    PrepareImage(ctx);
    ASSERT_EQ(ctx->pathTableDirs.size(), 65535u);
    for (size_t i = 0; i < ctx->pathTableDirs.size(); ++i) {
        const DirNode* d = ctx->pathTableDirs[i];
        ASSERT_EQ(d->number, i + 1);
        if (i > 0) {
            ASSERT_LT(d->parent->number, d->number);
        }
    }
    EXPECT_EQ(ctx->pathTableDirs.back()->number, 65535);

    // isoinfo lists the path table: one line per folder, root included. The
    // directories themselves are left out of the image, the table is all it reads.
    if (!Installed("isoinfo")) GTEST_SKIP() << "isoinfo is not installed";
    const std::string image = WriteImage(ctx->isoDirStart);
    kvtest::RunResult r = kvtest::Run({"isoinfo", "-p", "-i", image});
    ASSERT_EQ(r.status, 0) << r.out.substr(0, 2000);
    const std::regex entry("^ *[0-9]+: +[0-9]+ +[0-9a-fx]+ ");
    EXPECT_EQ(CountLines(
                  r.out,
                  [&](std::string_view l) { return std::regex_search(l.begin(), l.end(), entry); }),
              65535u)
        << r.out.substr(0, 2000);
}

INSTANTIATE_TEST_SUITE_P(Image, FolderLimit,
                         ::testing::Values(FolderShape{"all_in_the_root", 65534},
                                           FolderShape{"two_levels", 255}),
                         [](const auto& info) { return std::string(info.param.name); });

// More files than the tables once held, one folder among them with more
// entries than 16 bits count: laid out in creation order and listed whole by
// the readers of each tree.
TEST_F(LargeCompilation, QuarterMillionFilesAreLaidOutAndReadBack) {
    Options(true, true);
    constexpr uint32_t kFolders = 180, kPerFolder = 1000, kBigFolder = 70000;
    std::vector<std::u16string> folders;
    for (uint32_t i = 0; i < kFolders; ++i) {
        folders.push_back(u"\\" + Numbered(u'f', i));
        ASSERT_NE(CreateFolder(ctx, u"\\", folders.back().c_str() + 1), nullptr);
    }
    ASSERT_NE(CreateFolder(ctx, u"\\", u"big"), nullptr);
    uint32_t made = 0;
    for (uint32_t i = 0; i < kFolders * kPerFolder; ++i, ++made)
        ASSERT_NE(File(folders[i % kFolders].c_str(), Numbered(u'n', i) + u".txt", 0), nullptr);
    for (uint32_t i = 0; i < kBigFolder; ++i, ++made)
        ASSERT_NE(File(u"\\big", Numbered(u'b', i) + u".dat", 0), nullptr);
    ASSERT_GT(made, 200000u);
    ASSERT_EQ(GetFileCount(ctx), int(made + kFolders + 1));
    ASSERT_EQ(GetFolderCount(ctx), int(kFolders + 2));

    PrepareImage(ctx);
    EXPECT_EQ(ctx->layoutValid, 1);
    EXPECT_EQ(ctx->fileSectors, 0u);
    // The table keeps creation order: the folders' entries, then the files.
    EXPECT_EQ(ctx->files[kFolders + 1]->NameW(), u"n000000.txt");
    EXPECT_EQ(ctx->files.back()->NameW(), u"b069999.dat");
    // One File Entry per folder and file, and the folders' identifiers.
    EXPECT_GT(ctx->udfStructureSectors, made + kFolders + 2);

    if (!Installed("isoinfo") || !Installed("udfinfo")) GTEST_SKIP() << "readers not installed";
    const std::string image = WriteImage();
    for (const bool joliet : {true, false}) {
        std::vector<std::string> args = {"isoinfo", "-f", "-i", image};
        if (joliet) args.push_back("-J");
        kvtest::RunResult r = kvtest::Run(args);
        ASSERT_EQ(r.status, 0) << r.out.substr(0, 2000);
        const std::string_view txt = joliet ? ".txt" : ".TXT", dat = joliet ? ".dat" : ".DAT";
        EXPECT_EQ(CountLines(r.out,
                             [&](std::string_view l) {
                                 if (EndsWith(l, ";1")) l.remove_suffix(2);
                                 return EndsWith(l, txt) || EndsWith(l, dat);
                             }),
                  made)
            << joliet;
        const std::string last = joliet ? "/big/b069999.dat" : "/BIG/B069999.DAT";
        EXPECT_NE(r.out.find(last), std::string::npos) << joliet;
    }
    kvtest::RunResult r = kvtest::Run({"udfinfo", image});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("numfiles=" + std::to_string(made) + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("numdirs=" + std::to_string(kFolders + 2) + "\n"), std::string::npos)
        << r.out;
}

}  // namespace

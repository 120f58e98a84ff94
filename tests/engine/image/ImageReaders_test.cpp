// Whole images assembled from the layout, the leading structures, the UDF file
// structures and the files' bytes, read back by independent readers (pycdlib,
// isoinfo, xorriso). A reader that is not installed skips its check.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>

#include "engine/udf/Udf.h"
#include "tests/engine/image/LayoutFixture.h"
#include "tests/support/TestSupport.h"

using namespace layouttest;

namespace {

// The bytes of a memory file: the std::string its user value points at.
void ReadString(FileNode*, uint64_t offset, void* dest, uint32_t* count, void* user) {
    const std::string& s = *static_cast<const std::string*>(user);
    // The count is the room in dest on entry and the bytes delivered on return. An offset at or
    // past the end delivers 0. The minimum is taken in 64 bits so that the remainder is compared
    // before it is narrowed: 5000 bytes read at offset 4096 with room for 2048 give 904.
    uint32_t n = offset >= s.size()
                     ? 0
                     : static_cast<uint32_t>(std::min<uint64_t>(*count, s.size() - offset));
    std::memcpy(dest, s.data() + offset, n);
    *count = n;
}

bool Installed(const std::string& program) {
    // The name goes into the shell line unquoted, so it has to be a plain word or path.
    return kvtest::Run({"sh", "-c", "command -v " + program}).status == 0;
}

class Readers : public ImageLayout {
protected:
    // Records the content's own length as the file's size, and keeps the content in the fixture
    // because the node gets only a pointer to it, which Write hands back to ReadString.
    FileNode* Text(const char16_t* dir, std::u16string_view name, const std::string& content) {
        std::string& stored = contents_[std::u16string(dir) + u"\\" + std::u16string(name)];
        stored = content;
        FileNode* f = AddFileEntry(ctx, dir, Record(name, content.size()), ReadString, &stored);
        EXPECT_NE(f, nullptr);
        return f;
    }

    // Writes the image sector by sector as the recording would stream it: the
    // leading structures, the boot image, the UDF file structures, the files'
    // data, zeros, and the closing anchor. File data only where `withData`.
    std::string Write(const std::string& bootImage, bool withData = true) {
        const std::vector<uint8_t> leading = imagetest::LeadingBytes(ctx);
        EXPECT_FALSE(leading.empty());
        // An appended session lies at its first block; what comes before it is
        // left as a hole.
        const uint64_t origin = ctx->sessionStartLba;
        const std::string path = dir_ / "image.iso";
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        EXPECT_GE(fd, 0);
        auto put = [&](uint64_t sector, const void* p, size_t n) {
            EXPECT_EQ(pwrite(fd, p, n, static_cast<off_t>((origin + sector) * 2048)),
                      static_cast<ssize_t>(n));
        };
        put(0, leading.data(), leading.size());
        if (!bootImage.empty()) put(ctx->bootImageSector, bootImage.data(), bootImage.size());
        if (ctx->udfBridge) {
            std::string udf(size_t{ctx->udfStructureSectors} * 2048, '\0');
            UdfGenerateSectors(ctx, reinterpret_cast<uint8_t*>(udf.data()),
                               ctx->udfStructureSectors);
            put(ctx->udfStructureStart, udf.data(), udf.size());
        }
        for (FileNode* f : ctx->files) {
            if (!withData || f->directory || f->imported || f->size == 0) continue;
            std::string data(f->size, '\0');
            uint32_t n = static_cast<uint32_t>(f->size);
            f->readCallback(f, 0, data.data(), &n, f->callbackUser);
            put(ctx->dataStart + f->extent, data.data(), data.size());
        }
        if (ctx->udfBridge) {
            uint8_t anchor[2048] = {};
            UdfWriteAnchor(ctx, ctx->imageSectors - 1, anchor);
            put(ctx->imageSectors - 1, anchor, sizeof anchor);
        }
        EXPECT_EQ(ftruncate(fd, static_cast<off_t>((origin + ctx->imageSectors) * 2048)), 0);
        close(fd);
        return path;
    }

    kvtest::TempDir dir_;
    // A map does not move its strings when others are inserted, so the pointers given out by Text
    // stay valid. TearDown destroys the image record before these strings go.
    std::map<std::u16string, std::string> contents_;
};

// Lists the trees named on the command line and the contents of one file from
// each.
const char kPycdlibScript[] = R"(
import io, sys, pycdlib
iso = pycdlib.PyCdlib()
iso.open(sys.argv[1])
for kind in sys.argv[2:]:
    for root, dirs, files in iso.walk(**{kind: '/'}):
        print(kind, root, sorted(dirs), sorted(files))
    name = '/DOCS/DEEP/DEEPER/FILE.BIN' if kind == 'iso_path' else '/Docs/Deep/deeper/file.bin'
    out = io.BytesIO()
    iso.get_file_from_iso_fp(out, **{kind: name})
    print(kind, name, len(out.getvalue()), out.getvalue()[:12])
iso.close()
)";

bool HavePycdlib() {
    // The import is tried with the same interpreter that later runs the script, as another python3
    // might see other modules.
    return Installed("/usr/bin/python3") &&
           kvtest::Run({"/usr/bin/python3", "-c", "import pycdlib"}).status == 0;
}

struct TreeCase {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores.
    const char* name;
    bool joliet, udf, longNames, boot;
};

class ReaderTrees : public Readers, public ::testing::WithParamInterface<TreeCase> {};

TEST_P(ReaderTrees, EveryTreeListsTheSameFiles) {
    if (!HavePycdlib()) GTEST_SKIP() << "pycdlib is not installed";
    const TreeCase& c = GetParam();
    // Comes before the boot image and the entries because with longNames it resets the
    // compilation.
    Options(c.joliet, c.udf, c.longNames);
    std::string boot;
    if (c.boot) {
        // Boot stores only a path and a size, so the bytes that Write puts down are made here, and
        // their number must match.
        boot.assign(2048, '\x90');
        Boot(2048);
    }
    SetVolumeLabel(ctx, "Readers");
    Folder(u"\\", u"Docs");
    Folder(u"\\Docs", u"Deep");
    Folder(u"\\Docs\\Deep", u"deeper");
    Text(u"\\", u"readme.txt", "hello, world\n");
    Text(u"\\", u"Makefile", "all:\n");
    Text(u"\\", u"empty.dat", "");
    Text(u"\\Docs", u"notes.txt", std::string(5000, 'n'));
    std::string big(70000, '\0');
    // A repeating alphabet shows where reading began: the right sector starts with "abcdefghijkl",
    // the next one would start with 'u', as 2048 % 26 is 20.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
    Text(u"\\Docs\\Deep\\deeper", u"file.bin", big);
    PrepareImage(ctx);
    const std::string image = Write(boot);

    std::vector<std::string> args = {"/usr/bin/python3", dir_.Write("check.py", kPycdlibScript),
                                     image, "iso_path"};
    // In the ISO 9660 tree names are upper case, and a file without an extension keeps a trailing
    // dot while a folder has none. The script sorts by code point, which is why 'Makefile'
    // precedes 'empty.dat' in the other trees.
    std::string expected =
        "iso_path / ['DOCS'] ['EMPTY.DAT', 'MAKEFILE.', 'README.TXT']\n"
        "iso_path /DOCS ['DEEP'] ['NOTES.TXT']\n"
        "iso_path /DOCS/DEEP ['DEEPER'] []\n"
        "iso_path /DOCS/DEEP/DEEPER [] ['FILE.BIN']\n"
        "iso_path /DOCS/DEEP/DEEPER/FILE.BIN 70000 b'abcdefghijkl'\n";
    for (const char* kind : {"joliet_path", "udf_path"}) {
        // The kind is made a string so that its text is compared and not its address. Argument and
        // expected lines are added in the same turn, which keeps their order alike.
        if (std::string(kind) == "joliet_path" ? !c.joliet : !c.udf) continue;
        args.push_back(kind);
        const std::string k = kind;
        expected += k + " / ['Docs'] ['Makefile', 'empty.dat', 'readme.txt']\n" + k +
                    " /Docs ['Deep'] ['notes.txt']\n" + k + " /Docs/Deep ['deeper'] []\n" + k +
                    " /Docs/Deep/deeper [] ['file.bin']\n" + k +
                    " /Docs/Deep/deeper/file.bin 70000 b'abcdefghijkl'\n";
    }
    kvtest::RunResult r = kvtest::Run(args);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, expected);

    // A second reader for the descriptors; without it the comparison with pycdlib's listing still
    // counts.
    if (Installed("isoinfo")) {
        r = kvtest::Run({"isoinfo", "-d", "-i", image});
        EXPECT_NE(r.out.find("Volume id: READERS"), std::string::npos) << r.out;
        if (c.joliet) {
            EXPECT_NE(r.out.find("Joliet with UCS level 3 found"), std::string::npos) << r.out;
        } else {
            EXPECT_NE(r.out.find("NO Joliet present"), std::string::npos) << r.out;
        }
        if (c.boot) {
            EXPECT_NE(r.out.find("El Torito VD version 1 found, boot catalog is in sector " +
                                 std::to_string(ctx->bootCatalogSector)),
                      std::string::npos)
                << r.out;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Image, ReaderTrees,
                         ::testing::Values(TreeCase{"all_trees", true, true, false, false},
                                           TreeCase{"iso_only", false, false, false, false},
                                           TreeCase{"long_names_boot", true, true, true, true},
                                           TreeCase{"long_names_iso_only", false, false, true,
                                                    false},
                                           TreeCase{"boot_no_udf", true, false, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A file of 5 GiB: two ISO 9660 records, read back as one file of the full size.
// The image is sparse; only the structures are written.
TEST_F(Readers, FileOfFiveGibibytesReadsBackWhole) {
    if (!Installed("xorriso")) GTEST_SKIP() << "xorriso is not installed";
    Options(true, true);
    // 5ull << 30 is 5368709120, more than the 4294967295 bytes a record's 32-bit length can state.
    File(u"\\", u"five.bin", 5ull << 30);
    File(u"\\", u"after.txt", 0);
    PrepareImage(ctx);
    // No data is written: the callback of these files fails the test when called.
    const std::string image = Write("", false);
    for (const char* tree : {"off", "on"}) {
        kvtest::RunResult r =
            kvtest::Run({"xorriso", "-abort_on", "FATAL", "-rockridge", "off", "-joliet", tree,
                         "-indev", image, "-find", "/", "-type", "f", "-exec", "lsdl"});
        EXPECT_EQ(r.status, 0) << r.out;
        // The spaces make the whole size field match, so neither the length of a single record nor
        // a longer number passes.
        EXPECT_NE(r.out.find(" 5368709120 "), std::string::npos) << r.out;
        // With the abort threshold at FATAL, xorriso carries on after a FAILURE message, so its
        // output is searched as well as its status.
        EXPECT_EQ(r.out.find("FAILURE"), std::string::npos) << r.out;
    }
}

// An appended session: every address counts from its first block.
TEST_F(Readers, SessionAtALaterBlockReadsAtThatBlock) {
    if (!Installed("isoinfo")) GTEST_SKIP() << "isoinfo is not installed";
    Options(true, false);
    Folder(u"\\", u"Docs");
    Text(u"\\Docs", u"notes.txt", "later session\n");
    PrepareImage(ctx);
    // Set before Write, which takes it as the origin of every sector and builds the system area
    // with it in place.
    ctx->sessionStartLba = 3000;
    const std::string image = Write("");
    for (const char* tree : {"-J", "-R"}) {  // -R: no Rock Ridge here, the ISO 9660 tree
        const char* path = tree[1] == 'J' ? "/Docs/notes.txt" : "/DOCS/NOTES.TXT";
        // The number after -T has to equal sessionStartLba, as it tells isoinfo where to look for
        // the session's descriptors.
        kvtest::RunResult r = kvtest::Run({"isoinfo", "-i", image, "-T", "3000", tree, "-x", path});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out, "later session\n") << tree;
    }
}

}  // namespace

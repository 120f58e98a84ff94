// Small images assembled from the bridge's structures, judged by independent
// readers: a UDF-only image (udfinfo, 7-Zip), whose recognition sequence sits at
// sector 16 where it lies when no ISO 9660 descriptors precede it, and an image
// with the ISO 9660 leading structures in front (pycdlib, which checks every
// UDF tag checksum and CRC).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "engine/image/AddFiles.h"
#include "engine/image/Compilation.h"
#include "engine/image/Layout.h"
#include "engine/image/SystemArea.h"
#include "engine/udf/Udf.h"
#include "platform/kernel/Text.h"
#include "tests/engine/image/ImageTestSupport.h"
#include "tests/support/TestSupport.h"

namespace {

constexpr uint32_t kSector = 2048;

// The content of a file: a pattern that differs between files of equal size.
uint8_t ContentByte(uint64_t size, uint64_t offset) {
    // The byte depends on nothing but the file's size and the offset, so ExpectExtracted can
    // compute it again from the size kept in expected_ without holding a copy of the data.
    return kvtest::PatternByte(offset * 7 + size);
}

// Reports zero bytes and touches no buffer. The entries need a reader callback, but WriteImage
// puts the contents into the image itself.
void NoData(FileNode*, uint64_t, void*, uint32_t* count, void*) {
    *count = 0;
}

class UdfReadersTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The clock is fixed before the context exists, so that times taken from it are the same
        // on each run.
        kv::os::SetFixedClock(1700000000);
        ctx_ = CreateImageContext();
        ResetCompilation(ctx_);
        const char16_t label[] = u"Korvath UDF";
        // std::end of the array lies past its terminating zero, so 12 units are copied: 11
        // characters and the terminator.
        std::copy(std::begin(label), std::end(label), ctx_->volumeLabelW);
    }
    void TearDown() override {
        DestroyImageContext(ctx_);
        kv::os::SetFixedClock(0);
    }

    // Adds the file to the compilation and records what a reader should extract. `dir` must start
    // with a backslash, and the root is a lone backslash. A failed assertion leaves this helper
    // before expected_ changes.
    void File(const std::u16string& dir, const std::u16string& name, uint64_t size) {
        ASSERT_NE(AddFileEntry(ctx_, dir.c_str(),
                               imagetest::Record(name, size, kv::os::kAttrNormal), NoData, nullptr),
                  nullptr);
        // The leading backslash is dropped and a slash is added only below the root: \Docs\Nested
        // gives Docs\Nested/name here and Docs/Nested/name after the replacement, while a file in
        // the root keeps its bare name.
        const std::string path =
            kv::os::WideToUtf8(dir.substr(1) + (dir.size() > 1 ? u"/" : u"") + name);
        std::string rel = path;
        std::replace(rel.begin(), rel.end(), '\\', '/');
        expected_[rel] = size;
    }
    void Folder(const std::u16string& parent, const std::u16string& name) {
        ASSERT_NE(CreateFolder(ctx_, parent.c_str(), name.c_str()), nullptr);
    }

    // A UDF-only image, laid out the way the layout does it without the ISO 9660
    // parts; or, with `iso`, the whole layout and its leading structures.
    std::string WriteImage(bool iso = false) {
        uint32_t dataStart, imageSectors;
        std::vector<uint8_t> leading;
        if (iso) {
            PrepareImage(ctx_);
            leading = imagetest::LeadingBytes(ctx_);
            EXPECT_FALSE(leading.empty());
            dataStart = ctx_->dataStart;
            imageSectors = ctx_->imageSectors;
        } else {
            UdfPlaceVolumeStructures(ctx_, 16);
            const uint32_t fileSectors = imagetest::PlaceFileData(ctx_);
            UdfPlaceFileStructures(ctx_, 259);
            dataStart = 259 + ctx_->udfStructureSectors;
            imageSectors = (dataStart + fileSectors + 1 + 31) / 32 * 32;
            UdfPlaceClosingAnchor(ctx_, imageSectors - 1, dataStart);
        }

        std::vector<uint8_t> image(size_t{imageSectors} * kSector, 0);
        auto at = [&](uint32_t sector) { return image.data() + size_t{sector} * kSector; };
        if (iso) {
            std::memcpy(image.data(), leading.data(), leading.size());
        } else {
            UdfWriteRecognitionSequence(ctx_, at(ctx_->udfVrsStart));
            UdfWriteVolumeDescriptors(ctx_, at(ctx_->udfMainVdsStart));
            UdfWriteIntegrity(ctx_, at(ctx_->udfIntegrityStart));
            UdfWriteAnchor(ctx_, ctx_->udfAnchorSector, at(ctx_->udfAnchorSector));
            UdfWriteFileSet(ctx_, at(ctx_->udfFileSetSector));
        }
        // The producer generates in pieces that fit its chunks; do the same.
        for (uint32_t done = 0; done < ctx_->udfStructureSectors; done += 5) {
            UdfGenerateSectors(ctx_, at(ctx_->udfStructureStart + done),
                               std::min(5u, ctx_->udfStructureSectors - done));
        }
        for (const FileNode* f : ctx_->files) {
            if (f->directory) continue;
            uint8_t* p = at(dataStart + f->extent);
            for (uint64_t i = 0; i < f->size; ++i) p[i] = ContentByte(f->size, i);
        }
        UdfWriteAnchor(ctx_, imageSectors - 1, at(imageSectors - 1));

        const std::string path = dir_ / "udf.img";
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
        return path;
    }

    // Every file of the compilation below `out`, with its content.
    void ExpectExtracted(const std::string& out) {
        for (const auto& [rel, size] : expected_) {
            SCOPED_TRACE(rel);
            const std::string got = kvtest::ReadFile(out + "/" + rel);
            // Stops here on a wrong size, since the loop below indexes `got` up to the expected
            // size.
            ASSERT_EQ(got.size(), size);
            for (uint64_t i = 0; i < size; ++i) {
                // The cast is needed where char is signed: a byte of 0x80 or more would otherwise
                // be negative and never match. One differing byte is reported for a file, not
                // thousands.
                if (uint8_t(got[i]) != ContentByte(size, i)) {
                    ADD_FAILURE() << "byte " << i << " differs";
                    break;
                }
            }
        }
        // An empty folder has no entry in expected_, so it is checked by name.
        EXPECT_TRUE(std::filesystem::is_directory(out + "/Docs/Nested/Empty folder"));
    }

    // Sizes sit around sector limits: nothing, part of a sector, one byte over a sector, and
    // exactly two sectors. The names cover plain ASCII, a Latin letter with an accent, and
    // characters that need 16 bits.
    void BuildTree() {
        File(u"\\", u"empty.txt", 0);
        File(u"\\", u"small.txt", 100);
        File(u"\\", u"two sectors.bin", 2049);
        Folder(u"\\", u"Docs");
        File(u"\\Docs", u"r\u00e9sum\u00e9.txt", 5000);
        Folder(u"\\Docs", u"Nested");
        Folder(u"\\Docs\\Nested", u"Empty folder");
        File(u"\\Docs\\Nested", u"\u65e5\u672c\u8a9e.txt", 4096);
        Folder(u"\\", u"many");
        // Forty entries make the directory itself outgrow a sector: an identifier for an
        // 11-character name takes at least 52 bytes, and 40 * 52 is 2080. Sizes run from 0 to
        // 2379, passing 2048 at i = 34.
        for (int i = 0; i < 40; ++i) {
            std::u16string name = u"file_00.txt";
            name[5] = char16_t(u'0' + i / 10);
            name[6] = char16_t(u'0' + i % 10);
            File(u"\\many", name, uint64_t(i) * 61);
        }
    }

    kvtest::TempDir dir_;
    ImageContext* ctx_ = nullptr;
    std::map<std::string, uint64_t> expected_;  // path -> size
};

TEST_F(UdfReadersTest, UdfinfoCountsTheTree) {
    BuildTree();
    const std::string image = WriteImage();
    const auto r = kvtest::Run({"udfinfo", image});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("label=Korvath UDF\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("numfiles=" + std::to_string(expected_.size()) + "\n"), std::string::npos)
        << r.out;
    // The root counts too: root, Docs, Nested, Empty folder and many.
    EXPECT_NE(r.out.find("numdirs=5\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("impid=*Quorvendale Peltovan\n"), std::string::npos) << r.out;
}

TEST_F(UdfReadersTest, SevenZipExtractsEveryFile) {
    BuildTree();
    const std::string image = WriteImage();
    const std::string out = dir_ / "out";
    // The type is forced to UDF, so 7-Zip does not choose a format by itself, and -y keeps it from
    // waiting for an answer.
    const auto r = kvtest::Run({"7z", "x", "-tudf", "-y", "-o" + out, image});
    ASSERT_EQ(r.status, 0) << r.out;
    ExpectExtracted(out);
}

// pycdlib reads only a UDF tree that has an ISO 9660 volume in front of it.
TEST_F(UdfReadersTest, PycdlibReadsTheUdfTreeBesideIso9660) {
    BuildTree();
    const std::string image = WriteImage(true);
    const std::string out = dir_ / "out";
    static constexpr char kExtract[] = R"(
import os, sys, pycdlib
image, out = sys.argv[1], sys.argv[2]
iso = pycdlib.PyCdlib()
iso.open(image)
for root, dirs, files in iso.walk(udf_path='/'):
    for d in dirs:
        os.makedirs(os.path.join(out, root.lstrip('/'), d), exist_ok=True)
    for f in files:
        path = root.rstrip('/') + '/' + f
        with open(os.path.join(out, path.lstrip('/')), 'wb') as fp:
            iso.get_file_from_iso_fp(fp, udf_path=path)
iso.close()
)";
    // The script creates only the folders below `out`, and files of the root are opened directly
    // in it, so it must exist first. The script strips leading slashes because os.path.join would
    // discard `out` before an absolute path.
    std::filesystem::create_directories(out);
    const auto r = kvtest::Run({"/usr/bin/python3", "-c", kExtract, image, out});
    ASSERT_EQ(r.status, 0) << r.out;
    ExpectExtracted(out);
}

}  // namespace

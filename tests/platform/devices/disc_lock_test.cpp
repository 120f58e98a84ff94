// One user at a time: an exclusive handle locks a virtual recorder's disc
// against other exclusive handles, other programs and the media tool, while
// shared handles (queries) go on; a disc changed from outside under an
// exclusive handle is never written by it.
#include <gtest/gtest.h>

#include <cerrno>

#include "platform/devices/DiscModel.h"
#include "platform/kernel/File.h"
#include "tests/platform/devices/RecorderFixture.h"

namespace {

using namespace kvtest;
using kv::dev::SenseCode;

constexpr SenseCode kMediumChanged{0x06, 0x28, 0x00};

kv::dev::DeviceHandle* OpenExclusive(char letter, uint32_t* error) {
    char path[7];
    kv::dev::DevicePathOf(letter, path);
    return kv::dev::OpenDevice(path, error, true);
}

RunResult Vdisc(std::vector<std::string> args) {
    args.insert(args.begin(), BinDir() + "/korvath-vdisc");
    return Run(args);
}

TEST(DiscLock, AnExclusiveHandleShutsOutOtherUsersButNotQueries) {
    Recorder rec("V dvd+r");
    uint32_t error = 0;
    kv::dev::DeviceHandle* held = OpenExclusive('V', &error);
    ASSERT_NE(held, nullptr) << error;

    EXPECT_EQ(OpenExclusive('V', &error), nullptr) << "a second user of this program";
    EXPECT_EQ(error, uint32_t{kv::os::kErrBusy});
    errno = 0;
    EXPECT_FALSE(rec.device()->Insert(kv::dev::MediumKind::CdR));
    EXPECT_EQ(errno, EBUSY);
    EXPECT_FALSE(rec.device()->OpenTray());

    // Another program: the media tool refuses every change, and shows the disc.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"replace", "cd-r"}, {"create", "dvd-r"}, {"eject"}, {"insert"}}) {
        RunResult r = Vdisc(args);
        EXPECT_EQ(r.status, 1) << args[0] << "\n" << r.out;
        EXPECT_NE(r.out.find("V: is in use by another program"), std::string::npos) << r.out;
    }
    RunResult show = Vdisc({"show"});
    EXPECT_EQ(show.status, 0) << show.out;
    EXPECT_NE(show.out.find("medium: dvd+r"), std::string::npos) << show.out;
    // Queries on a shared handle are answered beside the exclusive one.
    EXPECT_TRUE(rec.TestUnitReady().good());
    EXPECT_EQ(rec.Profile(), 0x001B);

    // Freed: the next user gets it.
    kv::dev::CloseDevice(held);
    held = OpenExclusive('V', &error);
    ASSERT_NE(held, nullptr) << error;
    kv::dev::CloseDevice(held);
    RunResult replaced = Vdisc({"replace", "cd-r"});
    EXPECT_EQ(replaced.status, 0) << replaced.out;
}

// A program that ignores the lock puts another disc in while an exclusive
// handle has written to the old one and not saved it yet.
TEST(DiscLock, AHandleWhoseDiscWasChangedAnswersMediumChangedAndWritesNothing) {
    Recorder rec("V dvd+r");
    uint32_t error = 0;
    kv::dev::DeviceHandle* held = OpenExclusive('V', &error);
    ASSERT_NE(held, nullptr) << error;
    auto send = [&](std::initializer_list<uint8_t> cdb, uint8_t dir, void* data, uint32_t n) {
        kv::dev::PassThroughRequest r{};
        std::copy(cdb.begin(), cdb.end(), r.cdb);
        r.cdbLength = static_cast<uint8_t>(cdb.size());
        r.direction = dir;
        r.data = data;
        r.transferLength = n;
        EXPECT_EQ(kv::dev::SendPassThrough(held, &r), 0u);
        return r.scsiStatus == 2 ? SenseCode{static_cast<uint8_t>(r.sense[2] & 0x0F), r.sense[12],
                                             r.sense[13]}
                                 : SenseCode{};
    };
    std::vector<uint8_t> block(2048 * 16, 0x5A);
    auto write = [&](uint32_t lba) {
        return send({0x2A, 0, 0, 0, static_cast<uint8_t>(lba >> 8), static_cast<uint8_t>(lba), 0,
                     0, 16, 0},
                    kv::dev::kDataOut, block.data(), static_cast<uint32_t>(block.size()));
    };
    ASSERT_TRUE(write(0).ok());

    const std::string backing = rec.device()->backingPath();
    const std::string state = kv::dev::StatePathFor(backing);
    kv::dev::DiscState other = kv::dev::NewDisc(kv::dev::MediumKind::CdR);
    other.serial = 4242;
    ASSERT_TRUE(kv::dev::SaveDiscState(state, other));

    EXPECT_EQ(write(16), kMediumChanged);
    EXPECT_EQ(send({0x00, 0, 0, 0, 0, 0}, kv::dev::kDataNone, nullptr, 0), kMediumChanged)
        << "and so on, for the rest of the handle's life";
    uint8_t inquiry[36];
    EXPECT_TRUE(send({0x12, 0, 0, 0, 36, 0}, kv::dev::kDataIn, inquiry, 36).ok());
    kv::dev::CloseDevice(held);
    rec.device()->Disc();  // anything unsaved would be saved now

    kv::dev::DiscState now;
    ASSERT_TRUE(kv::dev::LoadDiscState(state, &now));
    EXPECT_EQ(now.serial, 4242u) << "the old disc's progress was not written back";
    EXPECT_EQ(now.kind, kv::dev::MediumKind::CdR);
    EXPECT_EQ(kv::os::FileSizeOf(backing.c_str()), 16 * 2048) << "nothing written after the change";

    // A new handle works on the disc that is in now.
    held = OpenExclusive('V', &error);
    ASSERT_NE(held, nullptr);
    EXPECT_TRUE(send({0x00, 0, 0, 0, 0, 0}, kv::dev::kDataNone, nullptr, 0).ok());
    kv::dev::CloseDevice(held);
}

}  // namespace

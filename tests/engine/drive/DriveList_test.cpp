// Drive enumeration and selection against virtual recorders, through both
// transports, and the ASPI half of the scan against scripted entry points.
#include "engine/drive/DriveList.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/drive/CommandExecutor.h"
#include "engine/drive/StatusQueries.h"
#include "tests/engine/drive/FakeDrive.h"
#include "tests/engine/drive/VirtualDrives.h"

namespace {

using kvtest::DevicePtr;
using kvtest::VirtualDrives;

// GetDriveName returns null for an index past the list, and building a std::string from null is
// undefined. The placeholder turns that case into a readable mismatch.
std::string Text(const char* s) {
    return s ? s : "(null)";
}

// The list is ordered by address and not by letter: F has an address and comes first, while D has
// none and gets the next host adapter number, 1 + 1 = 2, with target and LUN 0.
TEST(DriveScan, AddressedDevicesFirstThenTheOthersNumberedAboveThem) {
    VirtualDrives drives("D cd-r noaddress; F dvd+rw address=1:0:0");
    DevicePtr dev(CreateDeviceContext());
    ASSERT_EQ(ScanDrives(dev.get(), 0, nullptr, 0, nullptr), 1);
    EXPECT_EQ(dev->transportReady, 1);
    EXPECT_EQ(dev->usePassThrough, 1);
    ASSERT_EQ(GetDriveCount(dev.get()), 2);

    const DriveEntry& f = dev->drives[0];
    EXPECT_EQ(f.letter, 'F');
    EXPECT_EQ(f.hostAdapter, 1);
    EXPECT_EQ(f.target, 0);
    EXPECT_EQ(f.lun, 0);
    // The display string opens with adapter:target:lun, a comma, the letter, a colon and a space,
    // which is nine characters for one-digit numbers.
    EXPECT_EQ(Text(GetDriveName(dev.get(), 0)).substr(0, 9), "1:0:0,F: ");

    const DriveEntry& d = dev->drives[1];
    EXPECT_EQ(d.letter, 'D');
    EXPECT_EQ(d.hostAdapter, 2);
    EXPECT_EQ(d.target, 0);
    EXPECT_EQ(d.lun, 0);
    std::string dName = Text(GetDriveName(dev.get(), 1));
    EXPECT_EQ(dName.substr(0, 9), "2:0:0,D: ");
    // After the nine-character prefix come the vendor (8), product (16) and revision (4) at full
    // width, a separator behind each of the first two and one closing character: 40 in all.
    EXPECT_EQ(dName.size(), 9u + 8 + 1 + 16 + 1 + 4 + 1) << dName;

    // After a scan no drive is current; the letter is the last one probed.
    EXPECT_EQ(dev->hostAdapter, 0xFF);
    EXPECT_EQ(dev->target, 0xFF);
    EXPECT_EQ(dev->lun, 0xFF);
    EXPECT_EQ(dev->driveLetter, 'F');
    EXPECT_EQ(dev->deviceHandle, nullptr);
}

// With no addressed device to count from, the invented host adapter numbers start at 1. Each drive
// gets an adapter of its own, so the addresses stay distinct although target and LUN are 0
// throughout.
TEST(DriveScan, OnlyUnaddressedDevicesAreNumberedFromOne) {
    VirtualDrives drives("E cd-r noaddress; G cd-rw noaddress; H dvd-r noaddress");
    DevicePtr dev(CreateDeviceContext());
    ASSERT_EQ(ScanDrives(dev.get(), 0, nullptr, 0, nullptr), 1);
    ASSERT_EQ(GetDriveCount(dev.get()), 3);
    const char* want[] = {"1:0:0,E: ", "2:0:0,G: ", "3:0:0,H: "};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(dev->drives[i].hostAdapter, i + 1);
        EXPECT_EQ(Text(GetDriveName(dev.get(), i)).substr(0, 9), want[i]);
    }
}

// The highest real adapter is 9, so the unaddressed drive becomes 10 and its prefix grows to ten
// characters.
TEST(DriveScan, HostAdapterNumbersAboveNineKeepTheDisplayStringsForm) {
    VirtualDrives drives("F dvd+rw address=9:0:0; D cd-r noaddress");
    DevicePtr dev(CreateDeviceContext());
    ASSERT_EQ(ScanDrives(dev.get(), 0, nullptr, 0, nullptr), 1);
    ASSERT_EQ(GetDriveCount(dev.get()), 2);
    EXPECT_EQ(dev->drives[1].hostAdapter, 10);
    std::string d = Text(GetDriveName(dev.get(), 1));
    EXPECT_EQ(d.substr(0, 10), "10:0:0,D: ");
    // Behind the prefix both strings must agree, since the two virtual recorders give the same
    // identification whatever disc they hold. A wider number may shift the text but must not cut
    // it.
    EXPECT_EQ(d.substr(10), Text(GetDriveName(dev.get(), 0)).substr(9));
}

TEST(DriveScan, NamesWrapTheirIndexAndSelectionChecksIt) {
    VirtualDrives drives("V dvd+rw");
    DevicePtr dev(CreateDeviceContext());
    ASSERT_EQ(ScanDrives(dev.get(), 0, nullptr, 0, nullptr), 1);
    ASSERT_EQ(GetDriveCount(dev.get()), 1);
    // The index is reduced to its low byte, so 256 is entry 0 again. Comparing pointers shows that
    // it is the very same string.
    EXPECT_EQ(GetDriveName(dev.get(), 256), GetDriveName(dev.get(), 0));
    EXPECT_EQ(GetDriveName(dev.get(), 1), nullptr);

    // A refused index also drops the current drive: the address goes to 0xFF and the letter to
    // '?', so no later command can reach the drive used before.
    EXPECT_EQ(SelectDrive(dev.get(), 1), 0);
    EXPECT_EQ(dev->hostAdapter, 0xFF);
    EXPECT_EQ(dev->driveLetter, '?');

    ASSERT_EQ(SelectDrive(dev.get(), 0), 1);
    EXPECT_EQ(dev->driveLetter, 'V');
    // Both fields keep their padding up to the full INQUIRY width and are terminated behind it,
    // which is why the vendor can be found unchanged in the display string.
    EXPECT_EQ(strlen(dev->vendorId), 8u);
    EXPECT_EQ(strlen(dev->productId), 16u);
    EXPECT_NE(Text(GetDriveName(dev.get(), 0)).find(dev->vendorId), std::string::npos);
    EXPECT_EQ(CanWriteDiscs(dev.get()), 1) << "capabilities read on selection";
    EXPECT_EQ(IsDriveReady(dev.get()), 1);
}

TEST(DriveScan, SelectionByLetter) {
    VirtualDrives drives("D cd-r noaddress; F dvd+rw address=1:0:0");
    DevicePtr dev(CreateDeviceContext());
    EXPECT_EQ(SelectDriveByLetter(dev.get(), 'D'), 0) << "empty list";
    ASSERT_EQ(ScanDrives(dev.get(), 0, nullptr, 0, nullptr), 1);
    ASSERT_EQ(SelectDriveByLetter(dev.get(), 'D'), 1);
    // D has no address of its own, so it stands behind F in the list, at index 1 with adapter
    // number 2.
    EXPECT_EQ(dev->driveIndex, 1);
    EXPECT_EQ(dev->hostAdapter, 2);
    EXPECT_EQ(GetMediaType(dev.get()), 2);
    // The letter is compared as a whole int and with its case. 'D' is 0x44, so 0xC4 would match if
    // the top bit were masked off, and 'D' + 256 would match if the value were cut to a byte.
    for (int letter : {0, int('Q'), int('d'), 0xC4, 'D' + 256})
        EXPECT_EQ(SelectDriveByLetter(dev.get(), letter), 0);
}

// Both devices have a real address here, and the names must show these addresses unchanged. The
// letters are found on this path as well, so selection by letter works as it does after a
// pass-through scan.
TEST(DriveScan, AspiOnlySkipsThePassThroughScan) {
    VirtualDrives drives("D cd-r address=0:1:0; F dvd+rw address=0:3:0");
    DevicePtr dev(CreateDeviceContext());
    ASSERT_EQ(ScanDrives(dev.get(), 1, nullptr, 0, nullptr), 1);
    EXPECT_EQ(dev->usePassThrough, 0);
    EXPECT_EQ(dev->scanMode, 1);
    // The library's send entry point has been loaded; the commands after the selection below go
    // through it.
    EXPECT_NE(dev->aspiSend, nullptr);
    ASSERT_EQ(GetDriveCount(dev.get()), 2);
    EXPECT_EQ(Text(GetDriveName(dev.get(), 0)).substr(0, 9), "0:1:0,D: ");
    EXPECT_EQ(Text(GetDriveName(dev.get(), 1)).substr(0, 9), "0:3:0,F: ");

    // Commands now go through the library.
    ASSERT_EQ(SelectDriveByLetter(dev.get(), 'F'), 1);
    EXPECT_EQ(GetMediaType(dev.get()), 10);
    EXPECT_EQ(IsDriveReady(dev.get()), 1);
}

TEST(DriveScan, NoDeviceFallsBackToAspiAndAMissingLibraryFails) {
    VirtualDrives drives("none");
    DevicePtr dev(CreateDeviceContext());
    // With no device for the pass-through scan, the library named here is tried next. As it cannot
    // be loaded, no transport is left and the scan fails with an empty list.
    EXPECT_EQ(ScanDrives(dev.get(), 0, "NOSUCHASPI.DLL", 0, nullptr), 0);
    EXPECT_EQ(dev->transportReady, 0);
    EXPECT_EQ(GetDriveCount(dev.get()), 0);
    EXPECT_EQ(GetDriveName(dev.get(), 0), nullptr);
}

TEST(DriveScan, ATraceLogThatCannotBeCreatedEndsTheScan) {
    VirtualDrives drives("V dvd+rw");
    DevicePtr dev(CreateDeviceContext());
    // The first scan succeeds and sets transportReady, so the zeros checked below show that the
    // failed second scan took the earlier state back.
    ASSERT_EQ(ScanDrives(dev.get(), 0, nullptr, 0, nullptr), 1);
    EXPECT_EQ(ScanDrives(dev.get(), 0, nullptr, 0, (drives.home() + "/no/such/dir/log").c_str()),
              0);
    EXPECT_EQ(dev->transportReady, 0);
    EXPECT_EQ(dev->hostAdapter, 0xFF);
}

// ---- the ASPI half of the scan against scripted entry points

struct ScriptedAspi {
    // The entry points are plain function pointers without a user argument, so the script's state
    // has to be static. It lasts from test to test, and each test sets the values it depends on.
    static inline int adapters = 0;
    static inline int inquiries = 0;
    static inline bool everyoneIsACdDrive = false;
    static inline int maxHostAdapterProbed = -1;

    // The high byte is the ASPI status, 1 for completed, and the low byte the number of adapters:
    // three adapters give 0x0103.
    static uint32_t Support() { return 0x0100 | static_cast<uint32_t>(adapters); }
    static uint32_t NoSupport() { return 0; }
    static uint32_t Send(void* p) {
        // Every ASPI request begins with its command code, so the first byte tells which structure
        // p points to.
        auto* bytes = static_cast<uint8_t*>(p);
        if (bytes[0] == kv::aspi::kAspiHostAdapterInquiry) {
            static_cast<kv::aspi::HostAdapterInquiry*>(p)->adapterCount = uint8_t(adapters);
            static_cast<kv::aspi::HostAdapterInquiry*>(p)->status = 1;
            return 1;
        }
        // Refusing the disk information request leaves the scan no way to learn a drive letter, so
        // its entries show '?'.
        if (bytes[0] == kv::aspi::kAspiGetDiskInfo) return kv::aspi::kAspiInvalidCommand;
        // Whatever is left is taken for an INQUIRY.
        auto* r = static_cast<CommandRequest*>(p);
        ++inquiries;
        if (r->hostAdapter > maxHostAdapterProbed) maxHostAdapterProbed = r->hostAdapter;
        memset(r->dataAddress, 0, r->dataLength);
        // The low bits of INQUIRY byte 0 are the device type: 5 is a CD/DVD drive and gets listed,
        // 0 is a disk and is passed over. The vendor name belongs at offset 8.
        r->dataAddress[0] = everyoneIsACdDrive ? 0x05 : 0x00;
        memcpy(r->dataAddress + 8, "SCRIPTED", 8);
        r->status = 1;
        return 1;
    }
};

TEST(AspiScan, ALayerReportingNoAdaptersIsProbedAsSeven) {
    VirtualDrives drives("none");
    DevicePtr dev(CreateDeviceContext());
    ScriptedAspi::adapters = 0;
    ScriptedAspi::inquiries = 0;
    ScriptedAspi::everyoneIsACdDrive = false;
    ScriptedAspi::maxHostAdapterProbed = -1;
    EXPECT_EQ(ScanAspiDevices(dev.get(), &ScriptedAspi::Support, &ScriptedAspi::Send), 1);
    // Seven adapters with eight targets of seven LUNs each make 392 probes, and the highest
    // adapter number is 6. Finding no drive is still a success: the transport is ready and the
    // list is empty.
    EXPECT_EQ(ScriptedAspi::inquiries, 7 * 8 * 7);
    EXPECT_EQ(ScriptedAspi::maxHostAdapterProbed, 6);
    EXPECT_EQ(GetDriveCount(dev.get()), 0);
    EXPECT_EQ(dev->transportReady, 1);
}

TEST(AspiScan, TheListStopsAt26Devices) {
    VirtualDrives drives("none");
    DevicePtr dev(CreateDeviceContext());
    ScriptedAspi::adapters = 3;  // 168 devices answer
    ScriptedAspi::everyoneIsACdDrive = true;
    ASSERT_EQ(ScanAspiDevices(dev.get(), &ScriptedAspi::Support, &ScriptedAspi::Send), 1);
    // Three adapters offer 3 * 8 * 7 = 168 drives, and entries past the 26th are dropped. The LUN
    // runs fastest, so entry 25 is 3 * 7 + 4.
    ASSERT_EQ(GetDriveCount(dev.get()), 26);
    // Entry 25 is host adapter 0, target 3, LUN 4; no letter is known.
    EXPECT_EQ(Text(GetDriveName(dev.get(), 25)).substr(0, 18), "0:3:4,?: SCRIPTED ");
    EXPECT_EQ(dev->cdrRead, 0) << "the members after the list stay untouched";
    EXPECT_EQ(dev->cdrwRead, 0);
}

// A status other than completed and either null entry point are each refused before the transport
// is marked ready.
TEST(AspiScan, NoSupportOrAMissingEntryPointFails) {
    DevicePtr dev(CreateDeviceContext());
    EXPECT_EQ(ScanAspiDevices(dev.get(), &ScriptedAspi::NoSupport, &ScriptedAspi::Send), 0);
    EXPECT_EQ(ScanAspiDevices(dev.get(), nullptr, &ScriptedAspi::Send), 0);
    EXPECT_EQ(ScanAspiDevices(dev.get(), &ScriptedAspi::Support, nullptr), 0);
    EXPECT_EQ(dev->transportReady, 0);
}

}  // namespace

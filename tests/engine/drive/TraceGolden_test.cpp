// The trace log of a drive scan and a few commands against virtual recorders,
// compared with its expected text (the time of each command line masked).
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "engine/drive/DriveList.h"
#include "engine/drive/RecordingCommands.h"
#include "engine/drive/StatusQueries.h"
#include "engine/drive/TraceLog.h"
#include "tests/engine/drive/FakeDrive.h"
#include "tests/engine/drive/VirtualDrives.h"

namespace {

// Replaces the minute, second and millisecond stamp at the start of each command line, so the text
// is the same from run to run. A stamp counts only at the start of the text or after a newline;
// the newline is captured and put back by $1, or lines would run together. 12:34:567 INQUIRY
// becomes mm:ss:mmm INQUIRY.
std::string MaskTimes(const std::string& text) {
    static const std::regex time("(^|\n)[0-5][0-9]:[0-5][0-9]:[0-9]{3} ");
    return std::regex_replace(text, time, "$1mm:ss:mmm ");
}

// D has no SCSI address and is listed behind F; its line shows the display
// string as the scan built it, before D was given host adapter 2.
const std::string kGolden =
    "Version : 1.21 (Date: Nov 11 2005) \n"
    "C: ( 1 )\n"
    "D: 5 - ( 0:0:0,D: KORVATH  VIRTUAL RECORDER 1.00 )\n"
    "E: ( 1 )\n"
    "F: 5 - ( 1:0:0,F: KORVATH  VIRTUAL RECORDER 1.00 )\n"
    "G: ( 1 )\n"
    "H: ( 1 )\n"
    "I: ( 1 )\n"
    "J: ( 1 )\n"
    "K: ( 1 )\n"
    "L: ( 1 )\n"
    "M: ( 1 )\n"
    "N: ( 1 )\n"
    "O: ( 1 )\n"
    "P: ( 1 )\n"
    "Q: ( 1 )\n"
    "R: ( 1 )\n"
    "S: ( 1 )\n"
    "T: ( 1 )\n"
    "U: ( 1 )\n"
    "V: ( 1 )\n"
    "W: ( 1 )\n"
    "X: ( 1 )\n"
    "Y: ( 1 )\n"
    "Z: ( 1 )\n"
    "mm:ss:mmm INQUIRY                (12) {48:06} - 2:0:0 <01> [00020] 00 00 00 20 00 00 00 00 00 "
    "00 00 00 00 00 00 | "
    "05 80 05 02 5b 00 00 00 4b 4f 52 56 41 54 48 20 56 49 52 54 55 41 4c 20 52 45 43 4f 52 44 45 "
    "52 00:00, 0\n"
    "mm:ss:mmm MODE SENSE (10)        (5a) {48:0a} - 2:0:0 <01> [00080] 00 aa 00 00 00 00 00 80 00 "
    "00 00 00 00 00 00 | "
    "00 24 00 00 00 00 00 00 2a 1c 3f 37 c0 00 29 00 1b 90 01 00 08 00 1b 90 00 00 1b 90 1b 90 00 "
    "00 00 00 00 00 1b 90 20 20 20 20 20 20 20 20 20 20 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
    "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
    "00 00 00 00 00 00 00 00:00, 0\n"
    "mm:ss:mmm MODE SENSE (10)        (5a) {48:0a} - 2:0:0 <01> [00080] 00 2a 00 00 00 00 00 80 00 "
    "00 00 00 00 00 00 | "
    "00 24 00 00 00 00 00 00 2a 1c 3f 37 c0 00 29 00 1b 90 01 00 08 00 1b 90 00 00 1b 90 1b 90 00 "
    "00 00 00 00 00 1b 90 20 20 20 20 20 20 20 20 20 20 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
    "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
    "00 00 00 00 00 00 00 00:00, 0\n"
    "mm:ss:mmm MODE SENSE (10)        (5a) {48:0a} - 2:0:0 <01> [00080] 00 b0 00 00 00 00 00 80 00 "
    "00 00 00 00 00 00 | "
    "00 0e 00 00 00 00 00 00 30 06 01 00 00 00 00 00 1b 90 01 00 08 00 1b 90 00 00 1b 90 1b 90 00 "
    "00 00 00 00 00 1b 90 20 20 20 20 20 20 20 20 20 20 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
    "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
    "00 00 00 00 00 00 00 00:00, 0\n"
    "mm:ss:mmm GET CONFIGURATION      (46) {48:0a} - 2:0:0 <01> [00070] 02 00 2a 00 00 00 00 70 00 "
    "00 00 00 00 00 00 | "
    "00 00 00 0c 00 00 00 09 00 2a 00 04 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
    "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
    "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
    "00 00 00 00 00 00 00 00:00, 0\n"
    "mm:ss:mmm GET CONFIGURATION      (46) {48:0a} - 2:0:0 <01> [00070] 02 00 3b 00 00 00 00 70 00 "
    "00 00 00 00 00 00 | "
    "00 00 00 0c 00 00 00 09 00 3b 00 04 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
    "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
    "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
    "00 00 00 00 00 00 00 00:00, 0\n"
    "mm:ss:mmm GET CONFIGURATION      (46) {48:0a} - 2:0:0 <01> [00070] 02 00 2f 00 00 00 00 70 00 "
    "00 00 00 00 00 00 | "
    "00 00 00 0c 00 00 00 09 00 2f 04 04 46 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
    "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
    "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
    "00 00 00 00 00 00 00 00:00, 0\n"
    "mm:ss:mmm TEST UNIT READY        (00) {40:06} - 2:0:0 <01> [00000] 00 00 00 00 00 00 00 00 00 "
    "00 00 00 00 00 00 | "
    "00:00, 0\n"
    "mm:ss:mmm GET CONFIGURATION      (46) {48:0a} - 2:0:0 <01> [00070] 02 00 00 00 00 00 00 70 00 "
    "00 00 00 00 00 00 | "
    "00 00 00 48 00 00 00 09 00 00 03 40 00 43 00 00 00 41 00 00 00 40 00 00 00 2b 00 00 00 2a 00 "
    "00 00 1b 00 00 00 1a 00 00 00 15 00 00 00 14 00 00 00 13 00 00 00 12 00 00 00 11 00 00 00 10 "
    "00 00 00 0a 00 00 00 09 01 00 00 08 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
    "00 00 00 00 00 00 00 00:00, 0\n"
    "mm:ss:mmm READ (10)              (28) {48:0a} - 2:0:0 <04> [00800] 00 00 00 00 00 00 00 01 00 "
    "00 00 00 00 00 00 | "
    "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
    "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
    "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
    "00 00 00 00 00 00 00 21:00, 0\n";

TEST(TraceGolden, ScanSelectionAndCommands) {
    // D has no address of its own and F sits at 1:0:0. The scan's line for D shows 0:0:0, but the
    // commands logged afterwards carry 2:0:0, and none goes to F. The virtual drives have to exist
    // before the scan, since they are what it finds.
    kvtest::VirtualDrives drives("D cd-r noaddress; F dvd+rw address=1:0:0");
    kvtest::DevicePtr dev(CreateDeviceContext());
    dev->closeAfterCommand = 1;
    std::string path = drives.home() + "/scan.elg";
    // The path opens the log, which starts with the version line and one line for each letter from
    // C to Z. Commands sent from here until the next scan are added behind them.
    ASSERT_EQ(ScanDrives(dev.get(), 0, nullptr, 0, path.c_str()), 1);
    // This makes D the target of the calls below, so it has to come between the scan and the first
    // command.
    ASSERT_EQ(SelectDriveByLetter(dev.get(), 'D'), 1);
    TestUnitReady(dev.get());
    // The logged answer has profile 0009 in bytes 6 and 7, so one GET CONFIGURATION settles the
    // query and no fallback command shows up in the log.
    GetMediaType(dev.get());
    // Static storage starts out zeroed. The log dumps the data buffer, so the expected zeros do
    // not depend on what the stack held if the read brings no data.
    static uint8_t sector[2048];
    // Asks for one block at address 0. Its log line gives the size as 00800, 2048 in hex, but
    // dumps only the first 100 bytes, and it ends in 21:00 where the other commands end in 00:00.
    Read10(dev.get(), 0, 1, sector);
    // A scan without a path closes the log: nothing more is written.
    ASSERT_EQ(ScanDrives(dev.get(), 0, nullptr, 0, nullptr), 1);
    // Sent with the log closed. The expected text has a single TEST UNIT READY line, the one from
    // before the second scan, so another one would make the comparison fail.
    TestUnitReady(dev.get());
    // The file is read only after the second scan has closed the log, so its text is complete.
    EXPECT_EQ(MaskTimes(kvtest::ReadFile(path)), kGolden);
}

}  // namespace

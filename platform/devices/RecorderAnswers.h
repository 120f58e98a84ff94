// The data a virtual recorder answers MMC queries with, built from its disc and
// settings. Multi-byte fields are big-endian as on the wire.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/devices/DiscModel.h"
#include "platform/kernel/ByteOrder.h"

namespace kv::dev {

using Bytes = std::vector<uint8_t>;

using kv::os::GetBe16;
using kv::os::GetBe24;
using kv::os::GetBe32;
using kv::os::PutBe16;
using kv::os::PutBe24;
using kv::os::PutBe32;

// Vendor and product identification of INQUIRY.
constexpr char kVendorId[] = "KORVATH ";
constexpr char kProductId[] = "VIRTUAL RECORDER";
constexpr char kRevision[] = "1.00";
// Drive buffer the recorder reports (READ BUFFER CAPACITY, capabilities page).
constexpr uint32_t kDriveBufferBytes = 2 * 1024 * 1024;
// Speeds in kB/s: 48x CD (1x = 176.4 kB/s), 16x DVD (1x = 1385 kB/s), 12x BD
// (1x = 4495 kB/s).
constexpr uint16_t kCdMaxSpeed = 7056;
constexpr uint16_t kDvdMaxSpeed = 22160;
constexpr uint16_t kBdMaxSpeed = 53940;
constexpr uint8_t kWritePageLength = 0x32;

Bytes InquiryData();
// INQUIRY with EVPD (SPC-4 7.8): pages 00h (the pages supported) and 80h (unit
// serial number); another page is an invalid field.
SenseCode InquiryVpd(uint8_t page, const std::string& serial, Bytes* out);
// Fixed-format (70h) sense data; info is put into the information field when
// infoValid; progress (0-65535) into the sense-key specific bytes when given.
Bytes SenseData(SenseCode s, bool infoValid = false, uint32_t info = 0, int progress = -1);
// GET CONFIGURATION: rt 0 all features from start, 1 current ones, 2 that one.
// A read-only drive lists the CD-ROM and DVD-ROM profiles and no write features.
Bytes Configuration(const DiscState& d, uint8_t rt, uint16_t start, bool readOnlyDrive = false);
Bytes DiscInformation(const DiscState& d);
// READ TRACK INFORMATION by LBA (type 0), track (1) or session (2).
SenseCode TrackInformation(const DiscState& d, uint8_t type, uint32_t number, Bytes* out);
SenseCode Atip(const DiscState& d, Bytes* out);
// READ TOC formats 0 (TOC), 1 (session info) and 2 (full TOC, MSF).
SenseCode Toc(const DiscState& d, uint8_t format, bool msf, uint8_t track, Bytes* out);
SenseCode FormatCapacities(const DiscState& d, Bytes* out);
Bytes BufferCapacity();
// READ DVD STRUCTURE (MMC-5 6.22) of a DVD: format 00h (physical format
// information) and FFh (the formats answered); a CD answers 05/30/02, as a
// DVD drive does.
SenseCode DvdStructure(const DiscState& d, uint8_t format, Bytes* out);
// GET PERFORMANCE (MMC-5 6.8): type 00h, the nominal performance (dataType's
// write bit: of writing), and type 03h, the write speed descriptors; at most
// maxDescriptors of them. Other types are an invalid field.
SenseCode Performance(const DiscState& d, uint8_t type, uint8_t dataType, uint16_t maxDescriptors,
                      bool readOnlyDrive, Bytes* out);

// The drive settings mode pages are built from.
struct ModeSettings {
    const uint8_t* writePage;        // current write parameters page (page length + 2 bytes)
    uint16_t readSpeed, writeSpeed;  // current, kB/s (FFFFh: the maximum)
    bool blockDescriptor;
    bool noPage30;
    bool readOnlyDrive;  // no write capabilities, no write parameters page
};
// MODE SENSE (10): page code (3Fh all), page control (0 current, 1 changeable,
// 2 default, 3 saved).
SenseCode ModeSense(const DiscState& d, const ModeSettings& s, uint8_t page, uint8_t pc,
                    Bytes* out);
// The write parameters page a drive starts with: track at once, data mode 1.
void DefaultWritePage(uint8_t page[kWritePageLength + 2]);

}  // namespace kv::dev

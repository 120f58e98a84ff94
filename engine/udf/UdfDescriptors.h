// What every UDF descriptor shares: little-endian fields, the descriptor tag with
// its CRC and checksum, timestamps, OSTA compressed Unicode, dstrings, character
// set specifications and entity identifiers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/kernel/ByteOrder.h"
#include "platform/kernel/Time.h"

// Tag identifiers.
enum UdfTagId : uint16_t {
    kUdfTagPrimaryVolume = 1,
    kUdfTagAnchor = 2,
    kUdfTagImplementationUse = 4,
    kUdfTagPartition = 5,
    kUdfTagLogicalVolume = 6,
    kUdfTagUnallocatedSpace = 7,
    kUdfTagTerminating = 8,
    kUdfTagIntegrity = 9,
    kUdfTagFileSet = 256,
    kUdfTagFileIdentifier = 257,
    kUdfTagFileEntry = 261,
};

// Byte offsets of the shared parts, with their ECMA-167 sections.

// Descriptor tag (3/7.2).
namespace udf_tag {
inline constexpr size_t kIdentifier = 0;  // Uint16
inline constexpr size_t kVersion = 2;     // Uint16
inline constexpr size_t kChecksum = 4;    // Uint8, of the other 15 bytes
inline constexpr size_t kSerial = 6;      // Uint16
inline constexpr size_t kCrc = 8;         // Uint16, of the descriptor after the tag
inline constexpr size_t kCrcLength = 10;  // Uint16
inline constexpr size_t kLocation = 12;   // Uint32
inline constexpr size_t kBytes = 16;
}  // namespace udf_tag

// Timestamp (1/7.3).
namespace udf_time {
inline constexpr size_t kTypeAndZone = 0;  // Uint16: type in the top 4 bits, offset below
inline constexpr size_t kYear = 2;         // Int16
inline constexpr size_t kMonth = 4;
inline constexpr size_t kDay = 5;
inline constexpr size_t kHour = 6;
inline constexpr size_t kMinute = 7;
inline constexpr size_t kSecond = 8;  // then centiseconds and two microsecond bytes
inline constexpr size_t kBytes = 12;
}  // namespace udf_time

// Entity identifier (1/7.4).
namespace udf_regid {
inline constexpr size_t kFlags = 0;
inline constexpr size_t kIdentifier = 1;
inline constexpr size_t kIdentifierBytes = 23;
inline constexpr size_t kSuffix = 24;
inline constexpr size_t kSuffixBytes = 8;
inline constexpr size_t kBytes = 32;
static_assert(kSuffix + kSuffixBytes == kBytes && kIdentifier + kIdentifierBytes == kSuffix);
}  // namespace udf_regid

// Character set specification (1/7.2.1).
namespace udf_charspec {
inline constexpr size_t kType = 0;
inline constexpr size_t kInformation = 1;  // 63 bytes
inline constexpr size_t kBytes = 64;
}  // namespace udf_charspec

using kv::os::PutLe16;
using kv::os::PutLe32;
using kv::os::PutLe64;

// CRC-16-CCITT as ECMA-167 uses it: polynomial 0x1021, initial value 0, most
// significant bit first, no final inversion. `crc` continues an earlier run.
uint16_t UdfCrc(const uint8_t* data, size_t length, uint16_t crc = 0);
// The CRC register after `count` further zero bytes, without touching them.
uint16_t UdfCrcZeros(uint16_t crc, size_t count);
// Fills the 16-byte tag at the start of `descriptor`: identifier, version 2,
// serial number 1, the CRC of the `crcLength` bytes that follow the tag, its
// location, and last the checksum of the other 15 tag bytes.
void UdfMakeTag(uint8_t* descriptor, uint16_t identifier, uint16_t crcLength, uint32_t location);
// The same, with the CRC given (for a caller that computed it more cheaply).
void UdfMakeTagWithCrc(uint8_t* descriptor, uint16_t identifier, uint16_t crc, uint16_t crcLength,
                       uint32_t location);

// 12-byte timestamp, type 1 with the offset given in minutes east of UTC
// (-1440..1440), sub-second fields 0.
void UdfMakeTimestamp(const kv::os::CalendarTime& t, int offsetMinutes, uint8_t* out);
// The same for a Unix time, in UTC (offset 0).
void UdfMakeTimestamp(int64_t unixSeconds, uint8_t* out);

// OSTA compressed Unicode: byte 0 the compression ID, then each character as its
// low byte (ID 8) or high and low byte (ID 16). Returns the bytes written, or -1
// (writing nothing) for any other ID.
int UdfCompressUnicode(int count, int compressionId, const char16_t* src, uint8_t* dst);

// A dstring field of `fieldSize` bytes: `bytes` encoded bytes at its start, zeros,
// and `length` in its last byte. An empty string (length 0) is all zeros.
void UdfPutDString(uint8_t* field, size_t fieldSize, const uint8_t* bytes, size_t length);
// The 64-byte character set specification: type 0, "OSTA Compressed Unicode".
void UdfPutCharSpec(uint8_t* field);
// A 32-byte entity identifier: flags 0, the identifier (at most 23 bytes), and a
// suffix of up to 8 bytes.
void UdfPutRegId(uint8_t* field, const char* identifier, const uint8_t* suffix,
                 size_t suffixLength);
// The implementation identifier (kUdfImplementationName, operating system class 6).
void UdfPutImplementationId(uint8_t* field);

// The operation codes (CDB byte 0) of the SCSI and MMC commands the engine
// sends, by their names in the command set.
#pragma once

#include <cstdint>

enum Opcode : uint8_t {
    kTestUnitReady = 0x00,
    kRewindUnit = 0x01,
    kFormatUnit = 0x04,
    kInquiry = 0x12,
    kStartStopUnit = 0x1B,
    kPreventAllowMediumRemoval = 0x1E,
    kReadFormatCapacities = 0x23,
    kRead10 = 0x28,
    kWrite10 = 0x2A,
    kSynchronizeCache = 0x35,
    kReadTocPmaAtip = 0x43,
    kGetConfiguration = 0x46,
    kReadDiscInformation = 0x51,
    kReadTrackInformation = 0x52,
    kReserveTrack = 0x53,
    kSendOpcInformation = 0x54,
    kModeSelect10 = 0x55,
    kModeSense10 = 0x5A,
    kCloseTrackSession = 0x5B,
    kReadBufferCapacity = 0x5C,
    kBlank = 0xA1,
    kReadDvdStructure = 0xAD,
    kSetStreaming = 0xB6,
    kSetCdSpeed = 0xBB,
    kSendDvdStructure = 0xBF,
};

// The mode pages the engine reads and sends.
enum ModePage : uint8_t {
    kWriteParametersPage = 0x05,
    kCapabilitiesPage = 0x2A,        // CD/DVD capabilities and mechanical status
    kUnderrunProtectionPage = 0x30,  // present on drives that protect against underruns
};

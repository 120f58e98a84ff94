#include "engine/drive/DriveAnswers.h"

#include <cstdio>
#include <cstring>

#include "engine/drive/Bytes.h"
#include "engine/drive/Opcodes.h"

int MediaTypeFromAtip(const uint8_t* atip) {
    if (atip[6] & 0x80) return kMediaCdR + ((atip[6] >> 6) & 1);
    return kMediaCdRom;
}

int MediaTypeFromBookType(const uint8_t* physical) {
    switch (physical[4] >> 4) {
        case 0x0:
            return kMediaDvdRom;
        case 0x1:
            return kMediaDvdRam;
        case 0x2:
            return kMediaDvdR;
        // Drives without GET CONFIGURATION write DVD-RW only sequentially.
        case 0x3:
            return kMediaDvdRwSequential;
        case 0x9:
            return kMediaDvdPlusRw;
        case 0xA:
            return kMediaDvdPlusR;
        case 0xE:
            return kMediaDvdPlusRDl;
        default:
            return kMediaNone;
    }
}

uint32_t ChooseFormattedCapacity(uint8_t* answer) {
    // Descriptors of 8 bytes from byte 4: blocks (4 bytes), then type and block
    // length (current/maximum descriptor) or format type and parameter
    // (formattable descriptors).
    static const uint8_t kType0Of2048[4] = {0x00, 0x00, 0x08, 0x00};
    for (int d = 0; d < 3; ++d) Be32ToHostInPlace(answer + 4 + d * 8);
    for (int d = 0; d < 3; ++d) {
        const uint8_t* desc = answer + 4 + d * 8;
        if (memcmp(desc + 4, kType0Of2048, 4) == 0) return GetHost32(desc);
    }
    return GetHost32(answer + 4);
}

int ModePageOffset(const uint8_t* answer, uint8_t pageCode) {
    if ((answer[8] & 0x3F) == pageCode) return 8;
    if ((answer[16] & 0x3F) == pageCode) return 16;
    return -1;
}

void BuildDisplayString(char* out, size_t outSize, int hostAdapter, int target, int lun,
                        char letter, uint8_t* inquiry) {
    for (int i = 8; i < 48; ++i) {
        if (static_cast<int8_t>(inquiry[i]) < 0x20) inquiry[i] = ' ';
    }
    char vendor[9], product[17], revision[5];
    memcpy(vendor, inquiry + 8, 8);
    vendor[8] = 0;
    memcpy(product, inquiry + 16, 16);
    product[16] = 0;
    memcpy(revision, inquiry + 32, 4);
    revision[4] = 0;
    snprintf(out, outSize, "%d:%d:%d,%c: %s %s %s ", hostAdapter, target, lun, letter, vendor,
             product, revision);
}

void BuildWriteParametersPage(uint8_t* page, uint8_t pageLength, const WriteParametersArgs& a) {
    // A kind after the designed ones is written by the rules of its row's kind.
    const int m = RulesOf(a.mediaType);
    int writeType = 1;  // track at once
    int trackMode = 4;  // data, recorded uninterrupted
    int multiSession = 0;
    int fixedPacket = 0;
    int linkSizeValid = 0;
    int linkSize = 0;
    uint32_t packetSize = 0;

    memset(page, 0, kWriteParametersBytes);
    page[0] = kWriteParametersPage;
    page[1] = pageLength;

    // Session at once for the double-density CDs; packet (incremental) writing
    // for DVD-R and DVD-RW.
    if (m == kMediaDdcdR || m == kMediaDdcdRw) {
        writeType = 2;
        trackMode = 5;
    } else if (m == kMediaDvdR || m == kMediaDvdR7 || m == kMediaDvdRwRestricted ||
               m == kMediaDvdRwSequential) {
        writeType = 0;
        trackMode = 5;
    }
    // A test write never leaves the disc open for a next session.
    if (a.testWrite != 1) multiSession = a.nextSession == 1 ? 3 : 0;
    if (m == kMediaDvdR) {
        multiSession = 3;
        fixedPacket = 1;
        linkSizeValid = 1;
        packetSize = 16;
        linkSize = 16;
    } else if (m == kMediaDvdRwRestricted || m == kMediaDvdRwSequential) {
        multiSession = 3;
        fixedPacket = 0;
        linkSizeValid = 1;
        packetSize = 16;
        linkSize = 16;
    }
    bool allowBufe = true;
    if (m == kMediaDvdPlusRw || m == kMediaDvdPlusR) {
        trackMode = 4;
        writeType = 2;
        linkSizeValid = 1;
        linkSize = 16;
        if (m == kMediaDvdPlusRw) {
            fixedPacket = 0;
            packetSize = 0;
        } else if (a.nextSession == 0) {
            fixedPacket = 0;
            packetSize = 0;
            linkSize = 0;
        } else {
            fixedPacket = 1;
            packetSize = 16;
        }
    } else if (m == kMediaDvdPlusRDl) {
        writeType = 2;
        linkSizeValid = 1;
        trackMode = 4;
        fixedPacket = 0;
        linkSize = 0;
        packetSize = 0;
        multiSession = a.nextSession != 0 ? 3 : 0;
        allowBufe = false;
    }

    page[2] = static_cast<uint8_t>((linkSizeValid << 5) | ((a.testWrite == 1) << 4) | writeType);
    if (allowBufe && a.underrun == 1 && a.underrunSupported) page[2] |= 0x40;
    page[3] = static_cast<uint8_t>((multiSession << 6) | (fixedPacket << 5) | trackMode);
    page[4] = 8;  // mode 1, 2048-byte user data
    page[5] = static_cast<uint8_t>(linkSize);
    page[8] = 0x00;  // session format: CD-DA or CD-ROM
    PutBe32(page + 10, packetSize);
    PutBe16(page + 14, 150);  // audio pause length
}

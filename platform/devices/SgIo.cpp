/*
 * Carries SCSI commands to a Linux drive through the SG_IO ioctl and turns the outcome into the
 * request's own fields. A command goes from request to sg header, through the ioctl, and back from
 * header to request. Return values tell transport failures, while the drive's own refusal arrives
 * as SCSI status and sense with a return of 0. The remaining helpers open a device, read its SCSI
 * address, cycle its tray and classify opcodes.
 */
#include "platform/devices/SgIo.h"

#include <fcntl.h>
#include <linux/cdrom.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/kernel/File.h"

namespace kv::dev {

namespace {

constexpr unsigned kHostTimeout = 0x03;    // DID_TIME_OUT
constexpr unsigned kDriverSense = 0x08;    // DRIVER_SENSE: sense data were returned
constexpr unsigned kDriverTimeout = 0x06;  // DRIVER_TIMEOUT

}  // namespace

void FillSgIoHeader(PassThroughRequest* r, sg_io_hdr_t* h) {
    std::memset(h, 0, sizeof(*h));
    h->interface_id = 'S';
    switch (r->direction) {
        case kDataIn:
            h->dxfer_direction = SG_DXFER_FROM_DEV;
            break;
        case kDataOut:
            h->dxfer_direction = SG_DXFER_TO_DEV;
            break;
        default:
            h->dxfer_direction = SG_DXFER_NONE;
            break;
    }
    h->cmd_len = r->cdbLength > kMaxCdbLength ? kMaxCdbLength : r->cdbLength;
    h->cmdp = r->cdb;
    h->mx_sb_len = SenseRoom(*r);
    h->sbp = r->sense;
    // Without a data direction the length and pointer stay zero from the memset, whatever the
    // request holds.
    if (h->dxfer_direction != SG_DXFER_NONE) {
        h->dxfer_len = r->transferLength;
        h->dxferp = r->data;
    }
    // The header counts in milliseconds: 0 seconds becomes 120000, 5 becomes 5000.
    h->timeout = (r->timeoutSeconds ? r->timeoutSeconds : 120) * 1000u;
}

uint32_t ReadSgIoResult(const sg_io_hdr_t& h, PassThroughRequest* r) {
    r->residual = h.resid > 0 ? static_cast<uint32_t>(h.resid) : 0;
    // Tested before the general check below, which would report a timeout as a plain I/O error.
    if (h.host_status == kHostTimeout || (h.driver_status & 0x0F) == kDriverTimeout)
        return kErrTimeout;
    // DRIVER_SENSE is masked out because it only announces sense data: 0x08 passes, 0x07 fails.
    if (h.host_status != 0 || (h.driver_status & 0x0F & ~kDriverSense) != 0)
        return kv::os::kErrIoDevice;
    r->scsiStatus = h.status;
    // Sense returned with good status is raised to a check condition; otherwise the next line
    // would set its length to 0.
    if (r->scsiStatus == kStatusGood && h.sb_len_wr > 0) r->scsiStatus = kStatusCheckCondition;
    r->senseLength = r->scsiStatus == kStatusCheckCondition ? h.sb_len_wr : 0;
    return 0;
}

uint32_t SgIoSend(int fd, PassThroughRequest* r) {
    sg_io_hdr_t h;
    FillSgIoHeader(r, &h);
    std::memset(r->sense, 0, sizeof(r->sense));
    if (ioctl(fd, SG_IO, &h) < 0) return kv::os::SysErrorFromErrno(errno);
    return ReadSgIoResult(h, r);
}

uint32_t SgScsiAddress(int fd, ScsiAddress* out) {
    struct sg_scsi_id id;
    std::memset(&id, 0, sizeof(id));
    if (ioctl(fd, SG_GET_SCSI_ID, &id) < 0) return kv::os::SysErrorFromErrno(errno);
    *out = {8, static_cast<uint8_t>(id.host_no), static_cast<uint8_t>(id.channel),
            static_cast<uint8_t>(id.scsi_id), static_cast<uint8_t>(id.lun)};
    return 0;
}

int OpenLinuxDevice(const std::string& path, bool exclusive) {
    // O_NONBLOCK lets the open succeed with no disc in the drive.
    const int flags = O_NONBLOCK | O_CLOEXEC | (exclusive ? O_EXCL : 0);
    int fd = open(path.c_str(), O_RDWR | flags);
    // Busy is the answer: the read-only open would be refused the same way.
    if (fd < 0 && errno != EBUSY) fd = open(path.c_str(), O_RDONLY | flags);
    return fd;
}

bool ChangesDiscContents(const uint8_t* cdb) {
    switch (cdb[0]) {
        case 0x04:  // FORMAT UNIT
        case 0x2A:  // WRITE (10)
        case 0x5B:  // CLOSE TRACK/SESSION
        case 0xA1:  // BLANK
        case 0xAA:  // WRITE (12)
            return true;
        default:
            return false;
    }
}

void ReloadMedium(int fd) {
    // The kernel refuses the eject while someone else has the drive open.
    if (ioctl(fd, CDROMEJECT, 0) != 0) return;
    // The result is ignored, so a tray that cannot close itself stays open.
    ioctl(fd, CDROMCLOSETRAY, 0);
}

bool QueryLinuxAddress(const std::string& path, ScsiAddress* out) {
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = SgScsiAddress(fd, out) == 0;
    close(fd);
    return ok;
}

}  // namespace kv::dev

// Linux SG_IO transport: a pass-through request becomes an sg_io_hdr sent with
// ioctl(SG_IO) on the device's descriptor; the caller's data buffer is handed
// to the kernel as it is.
#pragma once

#include <scsi/sg.h>

#include <string>

#include "platform/devices/PassThrough.h"

namespace kv::dev {

// Fills h for r (the pointers in h point into r and its data buffer).
void FillSgIoHeader(PassThroughRequest* r, sg_io_hdr_t* h);
// Takes the outcome of an SG_IO call into r: SCSI status, sense length and data,
// residual. Returns 0, or the system error of a transport failure (time-out,
// host or driver error).
uint32_t ReadSgIoResult(const sg_io_hdr_t& h, PassThroughRequest* r);
// Sends r on fd; returns 0 or a system error code.
uint32_t SgIoSend(int fd, PassThroughRequest* r);
// SG_GET_SCSI_ID: host, channel, id and LUN of the device behind fd.
uint32_t SgScsiAddress(int fd, ScsiAddress* out);
// Opens a device read-write and non-blocking, else read-only; -1 with errno set.
// Exclusive: with O_EXCL, which fails with EBUSY while another program holds the
// device that way (or it is mounted).
int OpenLinuxDevice(const std::string& path, bool exclusive = false);
// True for the commands after which the kernel's view of the disc (its size,
// its last session, the blocks it cached) is out of date: recording, closing,
// blanking, formatting.
bool ChangesDiscContents(const uint8_t* cdb);
// Makes the kernel read the disc in the drive behind fd anew: the tray is
// opened and closed through the kernel, which then reports the medium as
// changed (SG_IO commands pass the kernel's CD-ROM driver by, and it keeps the
// size and the last session it found when the disc came in). When the kernel
// or the drive refuses the eject nothing happens; a tray that cannot close by
// itself stays open, as after an eject.
void ReloadMedium(int fd);
// Opens path briefly for its address.
bool QueryLinuxAddress(const std::string& path, ScsiAddress* out);

// System error code of a command that ran out of time.
constexpr uint32_t kErrTimeout = 121;

}  // namespace kv::dev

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
// Opens path briefly for its address.
bool QueryLinuxAddress(const std::string& path, ScsiAddress* out);

// System error code of a command that ran out of time.
constexpr uint32_t kErrTimeout = 121;

}  // namespace kv::dev

// The list of CD/DVD devices and the transport to reach them: the pass-through
// scan of drive letters C to Z, the ASPI scan through the ASPI library, and the
// selection of the current drive.
#pragma once

#include "engine/drive/DeviceContext.h"

// The ASPI library loaded when the caller names none.
constexpr const char* kDefaultAspiLibrary = "WNASPI32.DLL";

// Rebuilds the drive list. aspiOnly 0 tries the pass-through scan first and falls
// back to ASPI when it finds no device; aspiLibrary null means WNASPI32.DLL;
// reserved is ignored; a trace log path (re)opens the trace log there, and a
// path that cannot be created ends the scan with 0. Returns 1 when a transport
// (and for the pass-through scan a device) was found.
int ScanDrives(DeviceContext* dev, int aspiOnly, const char* aspiLibrary, int reserved,
               const char* traceLogPath);
// The ASPI half of the scan over the library's two entry points: probes every
// host adapter, target and LUN with INQUIRY and lists the CD/DVD devices (at
// most 26), with their drive letters. 0 when an entry point is missing or the
// library reports no support.
int ScanAspiDevices(DeviceContext* dev, kv::aspi::GetSupportInfoFn supportInfo,
                    kv::aspi::SendCommandFn send);
int GetDriveCount(DeviceContext* dev);
// Display string of entry index (taken modulo 256), null when there is none.
const char* GetDriveName(DeviceContext* dev, int index);
// Makes entry index the current drive and reads its identification and
// capabilities; 0 when there is no such entry or it does not answer INQUIRY.
int SelectDrive(DeviceContext* dev, int index);
// Selects the first entry with the drive letter given.
int SelectDriveByLetter(DeviceContext* dev, int letter);

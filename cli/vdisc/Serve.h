// korvath-vdisc serve: a virtual recorder served to the kernel as a SCSI
// CD/DVD drive (/dev/srN and /dev/sgN), for any burning program to use.
#pragma once

#include <memory>
#include <string>

#include "platform/devices/VirtualRecorder.h"

// Serves rec (named name, e.g. "V:") until SIGTERM, SIGINT or SIGHUP; tag keeps
// the kernel's names of two served recorders apart. Returns the exit status.
int ServeRecorder(const std::shared_ptr<kv::dev::VirtualRecorder>& rec, const std::string& name,
                  unsigned tag);

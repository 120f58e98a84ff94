// Drive letters to devices: the virtual recorders execute in process, Linux
// devices get SG_IO.
#include "platform/devices/PassThrough.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>

#include "platform/devices/DeviceTable.h"
#include "platform/devices/SgIo.h"
#include "platform/kernel/File.h"

namespace kv::dev {

struct DeviceHandle {
    DeviceEntry entry;
    int fd = -1;  // Linux devices
    // Virtual recorders: the disc this handle was opened on, and for an
    // exclusive handle the lock on it.
    VirtualRecorder::HandleState state;
    int lockFd = -1;
    // Linux devices: a command that changed the disc succeeded on this handle.
    bool discChanged = false;
};

namespace {

char LetterOf(char c) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return (c >= 'A' && c <= 'Z') ? c : 0;
}

}  // namespace

uint32_t GetDriveTypeOfLetter(char letter) {
    letter = LetterOf(letter);
    return letter && FindDevice(letter, nullptr) ? kDriveCdRom : kDriveNoRootDir;
}

uint32_t GetDriveTypeOfRoot(const char* root) {
    if (!root || !LetterOf(root[0]) || root[1] != ':') return kDriveNoRootDir;
    if (root[2] != '\0' && !((root[2] == '\\' || root[2] == '/') && root[3] == '\0'))
        return kDriveNoRootDir;
    return GetDriveTypeOfLetter(root[0]);
}

void DevicePathOf(char letter, char path[7]) {
    const char tmpl[7] = {'\\', '\\', '.', '\\', 'X', ':', '\0'};
    for (int i = 0; i < 7; ++i) path[i] = tmpl[i];
    path[4] = letter;
}

DeviceHandle* OpenDevice(const char* path, uint32_t* sysError, bool exclusive) {
    uint32_t ignored;
    uint32_t& err = sysError ? *sysError : ignored;
    err = 0;
    if (!path || path[0] != '\\' || path[1] != '\\' || path[2] != '.' || path[3] != '\\' ||
        !LetterOf(path[4]) || path[5] != ':' || path[6] != '\0') {
        err = kv::os::kErrInvalidParameter;
        return nullptr;
    }
    DeviceEntry e;
    if (!FindDevice(path[4], &e)) {
        err = kv::os::kErrFileNotFound;
        return nullptr;
    }
    auto* h = new DeviceHandle{e, -1, {}, -1};
    if (e.isVirtual) {
        if (exclusive) {
            h->lockFd = e.recorder->LockDisc();
            if (h->lockFd < 0) {
                err = kv::os::SysErrorFromErrno(errno);
                delete h;
                return nullptr;
            }
        }
        // Taken after the lock: nobody else changes the disc from here on.
        h->state.generation = e.recorder->MediumGeneration();
        h->state.exclusive = exclusive;
    } else {
        h->fd = OpenLinuxDevice(e.path, exclusive);
        if (h->fd < 0) {
            err = kv::os::SysErrorFromErrno(errno);
            delete h;
            return nullptr;
        }
    }
    return h;
}

bool CloseDevice(DeviceHandle* h) {
    if (!h) return false;
    if (h->fd >= 0) {
        // What the kernel knows of the disc is from before this handle's work.
        if (h->discChanged) ReloadMedium(h->fd);
        close(h->fd);
    }
    if (h->lockFd >= 0) close(h->lockFd);
    delete h;
    return true;
}

uint32_t SendPassThrough(DeviceHandle* h, PassThroughRequest* r) {
    if (!h || !r) return kv::os::kErrInvalidHandle;
    if (r->cdbLength == 0 || r->cdbLength > kMaxCdbLength || r->direction > kDataNone)
        return kv::os::kErrInvalidParameter;
    if (r->direction != kDataNone && r->transferLength > 0 && !r->data)
        return kv::os::kErrInvalidParameter;
    if (h->entry.isVirtual) return h->entry.recorder->Execute(r, &h->state);
    const uint32_t err = SgIoSend(h->fd, r);
    if (err == 0 && r->scsiStatus == kStatusGood && ChangesDiscContents(r->cdb))
        h->discChanged = true;
    return err;
}

uint32_t GetScsiAddress(DeviceHandle* h, ScsiAddress* out) {
    if (!h || !out) return kv::os::kErrInvalidHandle;
    if (h->entry.isVirtual) {
        if (!h->entry.hasAddress) return kv::os::kErrNotSupported;
        *out = h->entry.address;
        return 0;
    }
    return SgScsiAddress(h->fd, out);
}

}  // namespace kv::dev

// A SCSI device of this machine's kernel whose commands a program answers: a
// TCMU backstore (target_core_user) exported through the loopback fabric
// (tcm_loop), set up and taken down in configfs. The kernel then attaches the
// device like any other (sr and sg for a CD/DVD drive). This file only writes
// configfs; the commands come through TcmuRing.
#pragma once

#include <string>

namespace kv::dev {

class ServedTarget {
public:
    // What serving needs and this machine lacks (root rights, configfs, the
    // modules), in words that say how to get it; empty when nothing is missing.
    static std::string Missing();

    // name: the backstore's name (letters, digits, '_'); tag: a number that
    // keeps the fabric's addresses apart for each served device.
    ServedTarget(std::string name, unsigned tag);
    ~ServedTarget();  // takes down what is still set up
    ServedTarget(const ServedTarget&) = delete;
    ServedTarget& operator=(const ServedTarget&) = delete;

    // Makes the backstore of sizeBytes with 2048-byte blocks and enables it;
    // *uio is its ring ("uioN"). False with the reason.
    bool CreateBackstore(unsigned long long sizeBytes, std::string* uio, std::string* why);
    // Exports the backstore as LUN 0 of a loopback target: the kernel scans it.
    bool LinkLun(std::string* why);
    // The kernel's names of the exported device ("sr1", "sg2"); empty while it
    // has not attached them yet.
    std::string BlockDevice() const;
    std::string GenericDevice() const;
    // Removes the LUN and the target (the ring must still be answered while
    // this runs: the kernel finishes its commands first), then the backstore.
    void UnlinkLun();
    void RemoveBackstore();

private:
    std::string SysfsDeviceDir() const;

    std::string name_;
    unsigned tag_;
    std::string hba_;     // core/user_N
    std::string target_;  // loopback/naa.<wwn>
    bool backstore_ = false, lun_ = false;
};

}  // namespace kv::dev

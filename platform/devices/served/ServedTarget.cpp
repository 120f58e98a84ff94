// The configfs side of a served SCSI device: backstore, loopback target, LUN.
#include "platform/devices/served/ServedTarget.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace kv::dev {

namespace {

// Turns a named, tagged device into a SCSI drive the kernel sees, purely by making directories,
// writing attributes and linking under configfs. CreateBackstore comes first, since LinkLun links
// to the directory it made; the device lookups find something only after the kernel has scanned
// the linked LUN. Two flags record how far setup got, and the destructor undoes the steps in
// reverse.
constexpr char kConfigFs[] = "/sys/kernel/config";
constexpr char kTarget[] = "/sys/kernel/config/target";
constexpr long kConfigFsMagic = 0x62656570;

bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// The text normally sits in the stdio buffer until fflush, so a value the kernel rejects shows up
// there, with its reason in errno.
bool WriteText(const std::string& path, const std::string& text, std::string* why) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fflush(f) != 0) {
        *why = path + ": " + std::strerror(errno);
        if (f) std::fclose(f);
        return false;
    }
    if (std::fclose(f) != 0) {
        *why = path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// A file that is missing or unreadable gives an empty string, which callers treat as no match.
std::string ReadLine(const std::string& path) {
    std::ifstream f(path);
    std::string line;
    std::getline(f, line);
    return line;
}

// A directory that already exists counts as success, so levels made earlier or by the kernel pass.
bool MakeDir(const std::string& path, std::string* why) {
    if (mkdir(path.c_str(), 0755) == 0 || errno == EEXIST) return true;
    *why = "cannot make " + path + ": " + std::strerror(errno);
    return false;
}

// The first entry of a folder whose name starts with prefix; empty when none.
std::string FirstEntry(const std::string& dir, const std::string& prefix) {
    std::string found;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0) {
                found = e->d_name;
                break;
            }
        }
        closedir(d);
    }
    return found;
}

}  // namespace

// Each check builds on the one before and only the first obstacle is reported; an empty string
// means serving can start.
std::string ServedTarget::Missing() {
    if (geteuid() != 0) return "serving a drive to the kernel needs root rights";
    struct statfs fs;
    if (!Exists(kConfigFs))
        return "the kernel has no configfs (load the module: modprobe configfs)";
    // The mount point exists even with nothing mounted on it, so the file system type decides.
    if (statfs(kConfigFs, &fs) != 0 || fs.f_type != kConfigFsMagic)
        return std::string("configfs is not mounted on ") + kConfigFs +
               " (mount -t configfs none " + kConfigFs + ")";
    if (!Exists(kTarget) || !Exists("/sys/module/target_core_user"))
        return "the kernel module target_core_user is not loaded (modprobe target_core_user)";
    if (!Exists("/sys/module/tcm_loop"))
        return "the kernel module tcm_loop is not loaded (modprobe tcm_loop)";
    return {};
}

ServedTarget::ServedTarget(std::string name, unsigned tag) : name_(std::move(name)), tag_(tag) {
    char wwn[32];
    // The tag fills the last eight hex digits: tag 1 gives naa.5001405000000001. Devices with
    // equal tags would share one target directory.
    std::snprintf(wwn, sizeof wwn, "naa.50014050%08x", tag_);
    target_ = std::string(kTarget) + "/loopback/" + wwn;
}

ServedTarget::~ServedTarget() {
    UnlinkLun();
    RemoveBackstore();
}

bool ServedTarget::CreateBackstore(unsigned long long sizeBytes, std::string* uio,
                                   std::string* why) {
    // One host bus adapter of the user backstore per served device.
    for (unsigned n = 1; n < 1000 && hba_.empty(); ++n) {
        const std::string hba = std::string(kTarget) + "/core/user_" + std::to_string(n);
        // Numbers in use are skipped: with user_1 present, user_2 is tried next. Setting hba_ ends
        // the loop.
        if (Exists(hba)) continue;
        if (!MakeDir(hba, why)) return false;
        hba_ = hba;
        // Set before the device directory is made, so a failure further on is still cleaned up by
        // RemoveBackstore.
        backstore_ = true;
    }
    if (hba_.empty()) {
        *why = "no free user backstore number";
        return false;
    }
    const std::string dev = hba_ + "/" + name_;
    if (!MakeDir(dev, why)) return false;
    if (!WriteText(dev + "/control",
                   "dev_config=korvath/" + name_ + ",dev_size=" + std::to_string(sizeBytes) +
                       ",hw_block_size=2048",
                   why) ||
        !WriteText(dev + "/enable", "1", why))
        return false;
    // The ring's uio device is named after the handler: tcm-user/N/name/config.
    const std::string wanted = "tcm-user/" + hba_.substr(hba_.rfind('_') + 1) + "/" + name_ + "/";
    if (DIR* d = opendir("/sys/class/uio")) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            std::string n = ReadLine(std::string("/sys/class/uio/") + e->d_name + "/name");
            if (n.compare(0, wanted.size(), wanted) == 0) *uio = e->d_name;
        }
        closedir(d);
    }
    // On success uio holds a bare entry name such as uio0, not a path. It must come in empty, or
    // an old value would pass for a found ring.
    if (uio->empty()) {
        *why = "the kernel made no ring (uio device) for " + dev;
        return false;
    }
    return true;
}

bool ServedTarget::LinkLun(std::string* why) {
    const std::string tpg = target_ + "/tpgt_1";
    if (!MakeDir(std::string(kTarget) + "/loopback", why) || !MakeDir(target_, why) ||
        !MakeDir(tpg, why) || !MakeDir(tpg + "/lun", why) || !MakeDir(tpg + "/lun/lun_0", why))
        return false;
    // From here on a failure leaves directories that UnlinkLun has to remove, so the flag precedes
    // the nexus and the link.
    lun_ = true;
    char initiator[32];
    std::snprintf(initiator, sizeof initiator, "naa.50014051%08x", tag_);
    // The nexus comes before the LUN: linking the LUN makes the kernel scan.
    if (!WriteText(tpg + "/nexus", initiator, why)) return false;
    const std::string link = tpg + "/lun/lun_0/" + name_;
    if (symlink((hba_ + "/" + name_).c_str(), link.c_str()) != 0) {
        *why = "cannot link " + link + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

std::string ServedTarget::SysfsDeviceDir() const {
    // The target's address is the SCSI host the loopback made: "H:0:T".
    const std::string address = ReadLine(target_ + "/tpgt_1/address");
    unsigned host = 0, channel = 0, id = 0;
    // An address of 3:0:1 leads to /sys/class/scsi_device/3:0:1:0/device, the last 0 being lun_0.
    // A missing or unparsable address gives an empty path.
    if (std::sscanf(address.c_str(), "%u:%u:%u", &host, &channel, &id) != 3) return {};
    return "/sys/class/scsi_device/" + std::to_string(host) + ":" + std::to_string(channel) + ":" +
           std::to_string(id) + ":0/device";
}

std::string ServedTarget::BlockDevice() const {
    const std::string dir = SysfsDeviceDir();
    return dir.empty() ? std::string() : FirstEntry(dir + "/block", "sr");
}

std::string ServedTarget::GenericDevice() const {
    const std::string dir = SysfsDeviceDir();
    return dir.empty() ? std::string() : FirstEntry(dir + "/scsi_generic", "sg");
}

// Undoes LinkLun from the inside out, because configfs refuses to remove a directory still linked
// or in use. Errors are ignored, the cleared flag makes a second call harmless, and the shared
// loopback directory stays.
void ServedTarget::UnlinkLun() {
    if (!lun_) return;
    lun_ = false;
    const std::string tpg = target_ + "/tpgt_1";
    unlink((tpg + "/lun/lun_0/" + name_).c_str());
    rmdir((tpg + "/lun/lun_0").c_str());
    std::string ignored;
    WriteText(tpg + "/nexus", "NULL", &ignored);
    rmdir(tpg.c_str());
    rmdir(target_.c_str());
}

void ServedTarget::RemoveBackstore() {
    if (!backstore_) return;
    backstore_ = false;
    // The device goes before its adapter, which cannot be removed while it has a child.
    rmdir((hba_ + "/" + name_).c_str());
    rmdir(hba_.c_str());
}

}  // namespace kv::dev

// Where an image file goes: under a temporary name beside it, renamed into
// place once complete (write-image, read-image).
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Session.h"

namespace kvcli {

// Where write-image and read-image put the image. A regular file (or a new one) is written
// under a temporary name in the same folder and renamed into place once it is
// complete, so that a failed run leaves an existing file as it was and nothing
// new behind. Anything else (a block device, a FIFO, /dev/null) is written
// directly, and left in place whatever happens.
class ImageOutput {
public:
    explicit ImageOutput(std::string out) : out_(std::move(out)), target_(out_) {}
    ~ImageOutput() { Discard(); }
    ImageOutput(const ImageOutput&) = delete;
    ImageOutput& operator=(const ImageOutput&) = delete;

    // Makes the temporary file; false, with a message, when it cannot be made.
    bool Prepare() {
        // A link is followed: the image replaces the file it points to.
        if (char* real = realpath(out_.c_str(), nullptr)) {
            target_ = real;
            std::free(real);
        }
        struct stat st {};
        mode_t mode;
        if (stat(target_.c_str(), &st) == 0) {
            if (!S_ISREG(st.st_mode)) return true;  // written directly
            existed_ = true;
            mode = st.st_mode & 07777;
        } else {
            const mode_t mask = umask(0);
            umask(mask);
            mode = 0666 & ~mask;
        }
        const size_t slash = target_.rfind('/');
        const std::string dir = slash == std::string::npos ? "." : target_.substr(0, slash + 1);
        const std::string name = slash == std::string::npos ? target_ : target_.substr(slash + 1);
        std::string temp = dir + (dir == "." ? "/." : ".") + name + ".korvath-XXXXXX";
        const int fd = mkstemp(temp.data());
        if (fd < 0) {
            Error("cannot create %s: %s", out_.c_str(), std::strerror(errno));
            return false;
        }
        fchmod(fd, mode);
        close(fd);
        temp_ = temp;
        return true;
    }
    // The file the engine writes.
    const std::string& path() const { return temp_.empty() ? target_ : temp_; }
    bool existed() const { return existed_; }
    // Puts the complete image in place (on the disk first, then under its
    // name); false, with a message, when it cannot.
    bool Commit() {
        if (temp_.empty()) return true;
        const int fd = open(temp_.c_str(), O_RDONLY | O_CLOEXEC);
        const bool synced = fd >= 0 && fsync(fd) == 0;
        if (fd >= 0) close(fd);
        if (!synced || rename(temp_.c_str(), target_.c_str()) != 0) {
            Error("cannot put the image in place as %s: %s", out_.c_str(), std::strerror(errno));
            return false;
        }
        temp_.clear();
        return true;
    }
    // Removes the temporary file of a run that failed; true when there was one.
    bool Discard() {
        if (temp_.empty()) return false;
        unlink(temp_.c_str());
        temp_.clear();
        return true;
    }

private:
    std::string out_;     // as the user gave it
    std::string target_;  // the file it names, links followed
    std::string temp_;    // the temporary file; empty when written directly
    bool existed_ = false;
};

}  // namespace kvcli

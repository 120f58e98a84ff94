// korvath-vdisc serve: the kernel's commands for the served drive go to the
// same VirtualRecorder that answers the engine in process. The ring and the
// configfs set-up are platform/devices/served; this file joins them.
#include "Serve.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/devices/served/ServedTarget.h"
#include "platform/devices/served/TcmuRing.h"

namespace {

using namespace kv::dev;

// Answers one command of the ring with the recorder.
void Answer(VirtualRecorder& rec, VirtualRecorder::HandleState& handle, std::vector<uint8_t>& buf,
            RingCommand& c, RingAnswer& a) {
    PassThroughRequest r{};
    std::memcpy(r.cdb, c.cdb, c.cdbLength);
    r.cdbLength = c.cdbLength;
    r.direction = VirtualRecorder::DataDirectionOf(c.cdb, c.dataLength);
    if (buf.size() < c.dataLength) buf.resize(c.dataLength);
    if (r.direction == kDataOut) c.gather(buf.data());
    r.transferLength = static_cast<uint32_t>(c.dataLength);
    r.data = c.dataLength ? buf.data() : nullptr;
    if (rec.Execute(&r, &handle) != 0) {
        // A disc changed from outside: a drive tells it once, as a unit attention.
        static const uint8_t kChanged[18] = {0x70, 0, 0x06, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x28, 0};
        a.status = kStatusCheckCondition;
        std::memcpy(a.sense, kChanged, sizeof kChanged);
        a.senseLength = sizeof kChanged;
        return;
    }
    a.status = r.scsiStatus;
    if (r.scsiStatus == kStatusCheckCondition) {
        std::memcpy(a.sense, r.sense, r.senseLength);
        a.senseLength = r.senseLength;
        // What the recorder refuses as an illegal request is told: a program
        // that expects other answers shows here what it sent.
        if (r.senseLength > 13 && (r.sense[2] & 0x0F) == 0x05) {
            std::fprintf(stderr, "refused:");
            for (int i = 0; i < c.cdbLength; ++i) std::fprintf(stderr, " %02X", c.cdb[i]);
            std::fprintf(stderr, " (sense 05/%02X/%02X)", r.sense[12], r.sense[13]);
            if (r.direction == kDataOut) {  // and the start of what came with it
                std::fprintf(stderr, " data");
                for (size_t i = 0; i < std::min<size_t>(c.dataLength, 64); ++i)
                    std::fprintf(stderr, " %02X", buf[i]);
            }
            std::fprintf(stderr, "\n");
        }
    }
    if (r.direction == kDataIn) {
        a.dataIn = r.scsiStatus == kStatusGood ? r.transferLength - r.residual : 0;
        if (a.dataIn) c.scatter(buf.data(), a.dataIn);
    }
}

}  // namespace

int ServeRecorder(const std::shared_ptr<VirtualRecorder>& rec, const std::string& name,
                  unsigned tag) {
    const std::string missing = ServedTarget::Missing();
    if (!missing.empty()) {
        std::fprintf(stderr, "korvath-vdisc: cannot serve %s: %s\n", name.c_str(), missing.c_str());
        return 1;
    }
    // The served disc belongs to the kernel's users: the media tool and the
    // engine's own handles on it are refused while it is served.
    const int lock = rec->LockDisc();
    if (lock < 0) {
        if (errno == EBUSY)
            std::fprintf(stderr, "korvath-vdisc: %s is in use by another program\n", name.c_str());
        else
            std::fprintf(stderr, "korvath-vdisc: %s: %s\n", rec->backingPath().c_str(),
                         std::strerror(errno));
        return 1;
    }
    // Signals are taken by sigwait below, not by the ring's thread.
    sigset_t stop;
    sigemptyset(&stop);
    for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&stop, s);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    std::string backstore = "korvath_";
    for (char ch : name)
        if (std::isalnum(static_cast<unsigned char>(ch))) backstore += ch;
    ServedTarget target(backstore, tag);
    TcmuRing ring;
    std::string uio, why;
    const unsigned long long size =
        static_cast<unsigned long long>(InfoOf(MediumKind::DvdPlusRDl).capacity) * kBlockSize;
    if (!target.CreateBackstore(size, &uio, &why) || !ring.Open(uio, &why)) {
        std::fprintf(stderr, "korvath-vdisc: cannot serve %s: %s\n", name.c_str(), why.c_str());
        close(lock);
        return 1;
    }
    const int quit = eventfd(0, EFD_CLOEXEC);
    std::thread server([&] {
        VirtualRecorder::HandleState handle;
        handle.generation = rec->MediumGeneration();
        std::vector<uint8_t> buf;
        const auto answer = [&](RingCommand& c, RingAnswer& a) { Answer(*rec, handle, buf, c, a); };
        pollfd fds[2] = {{ring.fd(), POLLIN, 0}, {quit, POLLIN, 0}};
        for (;;) {
            if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
            if (fds[1].revents) break;
            if (fds[0].revents) ring.Serve(answer);
        }
    });
    int status = 0;
    if (!target.LinkLun(&why)) {
        std::fprintf(stderr, "korvath-vdisc: cannot serve %s: %s\n", name.c_str(), why.c_str());
        status = 1;
    } else {
        // The kernel scans the new LUN on its own; its names come when sr and sg attach.
        std::string sr, sg;
        for (int i = 0; i < 300 && (sr.empty() || sg.empty()); ++i) {
            sr = target.BlockDevice();
            sg = target.GenericDevice();
            if (sr.empty() || sg.empty())
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (sr.empty())
            std::printf("%s served: the kernel attached no CD/DVD device (is sr_mod loaded?)\n",
                        name.c_str());
        else
            std::printf("%s served as /dev/%s%s%s (%s)\n", name.c_str(), sr.c_str(),
                        sg.empty() ? "" : " and /dev/", sg.c_str(), rec->backingPath().c_str());
        std::fflush(stdout);
        int sig = 0;
        sigwait(&stop, &sig);
    }
    // The LUN goes first while the ring is still answered: the kernel finishes
    // its commands (and sr its last ones) before the device is gone.
    target.UnlinkLun();
    const uint64_t one = 1;
    if (write(quit, &one, sizeof one) < 0) std::perror("korvath-vdisc");
    server.join();
    ring.Close();
    target.RemoveBackstore();
    close(quit);
    rec->Disc();  // saves what the last commands changed
    close(lock);
    return status;
}

#include "engine/drive/TraceLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "platform/kernel/Library.h"

namespace {
// One log per process, shared by every device record and the composition code.
FILE* g_log = nullptr;
}  // namespace

int OpenTraceLog(const char* path) {
    CloseTraceLog();
    if (!path || !*path) return 0;
    // Created with owner-only permissions: the log records what the drives and the
    // compilation hold, which is nobody else's business. A symbolic link in the
    // last place is refused (ELOOP), so that the log never writes over what a
    // link points to; only a regular file is emptied (a device or a FIFO is
    // written as it is).
    int fd = open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return 0;
    struct stat st;
    if (fstat(fd, &st) != 0 || (S_ISREG(st.st_mode) && ftruncate(fd, 0) != 0)) {
        close(fd);
        return 0;
    }
    g_log = fdopen(fd, "w");
    if (!g_log) {
        close(fd);
        return 0;
    }
    fprintf(g_log, "Version : %s (Date: %s) \n", kEngineVersion, kEngineBuildDate);
    return 1;
}

int CloseTraceLog() {
    if (!g_log) return 0;
    fclose(g_log);
    g_log = nullptr;
    return 1;
}

bool TraceLogOpen() {
    return g_log != nullptr;
}

void TraceWriteV(const char* format, va_list args) {
    if (g_log) vfprintf(g_log, format, args);
}

void TraceWrite(const char* format, ...) {
    va_list args;
    va_start(args, format);
    TraceWriteV(format, args);
    va_end(args);
}

void TraceFlush() {
    if (g_log) fflush(g_log);
}

void TraceLine(const char* format, ...) {
    va_list args;
    va_start(args, format);
    TraceWriteV(format, args);
    va_end(args);
    TraceFlush();
}

std::string DefaultTraceLogPath() {
    std::string dir = kv::os::UserStateFolder();
    if (dir.empty()) return std::string();
    return dir + "/vrkt.elg";
}

// The engine's optional, process-wide trace log.
#pragma once

#include <cstdarg>
#include <string>

constexpr const char* kEngineVersion = "1.21";
constexpr const char* kEngineBuildDate = "Nov 11 2005";

// Opens (creating or emptying) the log at `path`, closing one that is open, and
// writes the banner. Returns 0 and leaves the log closed, with errno telling
// why, when the file cannot be created or `path` is a symbolic link (ELOOP). A
// path that is no regular file (a device, a FIFO) is written, never emptied.
int OpenTraceLog(const char* path);
// Closes an open log; returns 0 when none was open.
int CloseTraceLog();
bool TraceLogOpen();
// Appends formatted text while the log is open.
void TraceWrite(const char* format, ...) __attribute__((format(printf, 1, 2)));
void TraceWriteV(const char* format, va_list args);
void TraceFlush();
// Appends formatted text and flushes it, while the log is open: a line that must
// be on disk even if the program ends right after.
void TraceLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The default log file: vrkt.elg in the user's state folder, created with
// owner-only permissions.
std::string DefaultTraceLogPath();

// Recording: the operations that start one (to a disc, from an image file, into
// an image file), the progress getters, Abort, and the threads behind them.
//
// A recording runs on two worker threads: the sector producer turns the
// compilation into the image's byte stream in disc order and queues it in
// 64 KiB chunks; the writer takes the chunks and writes them to the recorder or
// the image file, closes the disc and makes the one completion call.
#pragma once

#include <cstdint>

#include "engine/image/ImageContext.h"

struct DeviceContext;

constexpr uint32_t kMinBufferSize = 0x200000;  // 2 MiB

// Writes the laid-out compilation into a new image file. Returns 1 when the
// worker threads run (the outcome comes through the callback), 0 with the
// reason in lastError otherwise (3: the file cannot be created; 1: not laid out).
int WriteImageFile(ImageContext* ctx, const char* path, ProgressCallback callback, void* user);
// Records the laid-out compilation on the disc in the current drive, as the
// next session (or over the volume on an overwritable disc).
int BurnToDisc(ImageContext* ctx, ProgressCallback callback, void* user);
// Records an existing image file from block 0 (error 2 when it cannot be opened).
int BurnImageFile(ImageContext* ctx, const char* path, ProgressCallback callback, void* user);

int SetBufferSize(ImageContext* ctx, int bytes);
int GetBufferSize(ImageContext* ctx);
int GetBufferFill(ImageContext* ctx);
int GetSectorsWritten(ImageContext* ctx);
// The erase state while an erase runs, else the recording state.
int GetEngineState(ImageContext* ctx);
void SetFinalizeOnly(ImageContext* ctx);
// Asks a running recording to stop: error 4, state 6. While a start operation
// still prepares the disc (on another thread), its waits end and it fails
// with error 4. Nothing happens when no recording runs.
void Abort(ImageContext* ctx);
// Aborts the running recording and stops its closing too: the waits for the
// drive end and no further closing command is sent, so that the session stays
// as the drive has it (open, unless the drive already closes it by itself).
void StopClosing(ImageContext* ctx);
// Waits until the worker threads of the last recording have ended.
void WaitForRecording(ImageContext* ctx);

// ---- internal steps, shared by the start operations
// The common set-up: builds the leading structures (unless an image file is
// burned), starts the producer, waits until the ring is primed, starts the
// writer.
int StartRecording(ImageContext* ctx, ProgressCallback callback, void* user);
bool StartProducer(ImageContext* ctx);
bool StartWriter(ImageContext* ctx);

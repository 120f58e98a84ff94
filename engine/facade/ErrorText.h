// The engine's last-error code and its texts.
#pragma once

#include "engine/drive/DeviceContext.h"
#include "engine/facade/EngineTypes.h"
#include "engine/image/ImageContext.h"

// The last error, read once: the image-side code first, then the drive-side one.
int TakeLastError(ImageContext* image, DeviceContext* device);
// The text of a code, built into the device record's buffers (cut to 255
// characters); valid until the next call of the same form.
const char* ErrorText(ImageContext* image, DeviceContext* device, int code);
const char16_t* ErrorTextW(ImageContext* image, DeviceContext* device, int code);
// Words for a system error code (kv::os::SysError) of a failed command or
// open; the code in decimal for one without words. Valid until the calling
// thread's next call.
const char* SystemErrorText(unsigned code);

#include "engine/facade/ErrorText.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/kernel/File.h"
#include "platform/kernel/Text.h"

namespace {

// Widening char by char is enough here, since to_string gives nothing but ASCII digits and a minus
// sign.
std::u16string Number(int64_t n) {
    const std::string s = std::to_string(n);
    return std::u16string(s.begin(), s.end());
}

// What the read-back of the last recording found.
std::u16string VerifyText(const RecordingCheck& c) {
    std::u16string text = u"Verify failed: ";
    // A negative firstBad means no single sector was named, so the message stays general.
    if (c.firstBad < 0) return text + u"what was read back differs from what was sent";
    text += u"sector " + Number(c.firstBad);
    // firstBad counts from the start of the image, so startBlock is added to give the place on the
    // disc: sector 100 of an image that starts at block 5000 reads "sector 100 (block 5100)". With
    // startBlock 0 both numbers would be equal, and the block is left out.
    if (c.startBlock != 0) text += u" (block " + Number(c.startBlock + c.firstBad) + u")";
    text +=
        c.verify == kVerifyUnreadable ? u" cannot be read back" : u" differs from what was sent";
    if (c.file[0]) text += u", in file \"" + kv::os::AnsiToWide(std::string(c.file)) + u"\"";
    return text;
}

// The text of a code. The two forms differ in two places: code 10 has no blank
// before the quoted name in the wide form, and the wide hardware text quotes
// the number.
std::u16string Text(const ImageContext* image, const DeviceContext* device, int code, bool wide) {
    const std::u16string name(image->currentFileName);
    switch (code) {
        case kErrorNone:
            return u"Unknown/No Error!";
        case kErrorNotPrepared:
            // A recording the set-up refused says why.
            return image->refusal.empty() ? u"Data not prepared " : image->refusal;
        case kErrorFileOpen:
            // A source that ended before the size it was added with.
            if (image->lastOpenError == kv::os::kErrHandleEof)
                return u"File \"" + name + u"\" shrank while it was read";
            return u"Error opening file \"" + name + u"\"";
        case kErrorFileCreate:
            return u"Error creating file \"" + name + u"\"";
        case kErrorAborted:
            return u"Aborted by user";
        case kErrorDriveInUse:
            return std::u16string(1, static_cast<char16_t>(device->driveLetter)) +
                   u": is in use by another program";
        case kErrorInvalidName: {
            std::u16string text =
                (wide ? u"Invalid file name\"" : u"Invalid file name \"") + name + u"\"";
            if (!image->nameRefusal.empty()) text += u": " + image->nameRefusal;
            return text;
        }
        case kErrorNoSessionTree:
            return u"No files or folders found in the disc's session";
        case kErrorVerifyFailed:
            return VerifyText(image->check);
        case kErrorNotImported:
            return image->importRefusal;
        case kErrorImageTooLarge:
            return u"The compilation needs more sectors than an image can hold "
                   u"(2,147,483,647 sectors, 4 TiB); nothing was written";
        case kErrorSourceUnreadable:
            if (image->sourceBusy)
                return u"Block " + Number(image->sourceFailedBlock) +
                       u" of the disc copied was not read: its drive stayed busy; the "
                       u"recording stopped there";
            return u"Block " + Number(image->sourceFailedBlock) +
                   u" of the disc copied cannot be read; the recording stopped there";
        default: {
            const std::u16string number = Number(code);
            return wide ? u"Hardware Error \"" + number + u"\"" : u"Hardware Error " + number;
        }
    }
}

}  // namespace

// Gives one code per call, the image's before the drive's. When both are set, the drive's stays in
// place for the next call; 0 means neither was set.
int TakeLastError(ImageContext* image, DeviceContext* device) {
    if (image->lastError != kErrorNone) {
        int code = image->lastError;
        image->lastError = kErrorNone;
        return code;
    }
    // The exchange reads and clears in one step, so a code stored by another thread in between is
    // not wiped unread.
    return device->driveError.exchange(0);
}

// The returned text is the device record's own buffer: the next call for the same device
// overwrites it, so a caller that keeps it must copy it.
const char* ErrorText(ImageContext* image, DeviceContext* device, int code) {
    // Converted into the 256-byte buffer: cut to fit, at a whole character.
    kv::os::WideToAnsi(Text(image, device, code, false).c_str(), -1, device->errorText,
                       sizeof device->errorText);
    return device->errorText;
}

const char16_t* ErrorTextW(ImageContext* image, DeviceContext* device, int code) {
    const std::u16string text = Text(image, device, code, true);
    char16_t* out = device->errorTextW;
    // One unit is held back for the terminating zero.
    size_t n = std::min(text.size(), std::size(device->errorTextW) - 1);
    // When the cut falls inside a surrogate pair, the last unit kept would be a lone high
    // surrogate, which is no valid character; it is dropped too. Text that fits whole is left as
    // it is.
    if (n > 0 && n < text.size() && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) --n;
    std::memcpy(out, text.data(), n * sizeof(char16_t));
    out[n] = 0;
    return out;
}

const char* SystemErrorText(unsigned code) {
    using namespace kv::os;
    switch (code) {
        case kErrFileNotFound:
            return "no such file";
        case kErrPathNotFound:
            return "no such folder";
        case kErrTooManyOpenFiles:
            return "too many open files";
        case kErrAccessDenied:
            return "permission denied";
        case kErrInvalidHandle:
            return "the device was not open";
        case kErrNotEnoughMemory:
            return "not enough memory";
        case kErrNotReady:
            return "the device is not ready";
        case kErrWriteFault:
            return "the device could not write";
        case kErrReadFault:
            return "the device could not read";
        case kErrGeneric:
            return "the device does not work";
        case kErrSharingViolation:
            return "the file is in use";
        case kErrHandleEof:
            return "end of file";
        case kErrNotSupported:
            return "not supported by the device";
        case kErrFileExists:
        case kErrAlreadyExists:
            return "it exists already";
        case kErrInvalidParameter:
            return "invalid argument";
        case kErrDiskFull:
            return "no space left on the device";
        case kErrBusy:
            return "the device is busy (in use by another program)";
        case kErrFileNameTooLong:
            return "the name is too long";
        case kErrFileTooLarge:
            return "the file is too large";
        case kErrMediaChanged:
            return "the disc was changed";
        case kErrIoDevice:
            return "input/output error";
        default: {
            // The buffer must outlive the call, and each thread has its own, so threads do not
            // overwrite one another's text. A later unlisted code on the same thread replaces it,
            // whereas the literals above stay valid for good.
            thread_local char number[16];
            std::snprintf(number, sizeof number, "error %u", code);
            return number;
        }
    }
}

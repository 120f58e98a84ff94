#include "engine/facade/Companions.h"

#include "platform/kernel/Library.h"

std::string CompanionProgramPath(const char* name) { return kv::os::CompanionProgram(name); }

std::string CompanionSearchFolders() { return kv::os::CompanionFolders(); }

bool CompanionLibraryLoads(const char* dllName, std::string* fileName) {
    if (fileName) *fileName = kv::os::LibraryFileName(dllName);
    // A library once loaded stays loaded for the life of the process.
    return kv::os::LoadLibraryByName(dllName) != nullptr;
}

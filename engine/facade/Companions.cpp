#include "engine/facade/Companions.h"

#include "platform/kernel/Library.h"

std::string CompanionProgramPath(const char* name) { return kv::os::CompanionProgram(name); }

std::string CompanionSearchFolders() { return kv::os::CompanionFolders(); }

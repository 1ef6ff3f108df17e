// Operations of the registration and clean-up step, on top of the
// platform's Windows-like calls. Paths are UTF-8 with native separators.
#pragma once

#include <string>

// Starts the registration of one installed file without waiting for it:
// the file itself with " /Regserver" for an executable (or a name without a
// '.'), else regsvr32 from systemDir with " /s" and the name; the process's
// current folder becomes the file's folder. False when that folder can't be
// made current.
bool StartRegistration(const std::string& fullPath, const std::string& systemDir);

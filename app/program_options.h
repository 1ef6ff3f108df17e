// Update's own arguments, looked at before anything else happens: --help and
// --version, and whether the rest is a caret command line at all. Anything
// else is a usage error that must leave every file alone.
#pragma once

#include <string>
#include <vector>

enum class StartRequest { Run, Help, Version, UsageError };

// Exit statuses of the program.
inline constexpr int kExitInstalled = 0;
inline constexpr int kExitNotInstalled = 1;  // failed, or the user closed without updating
inline constexpr int kExitUsage = 64;

// args: the arguments after the program path. A caret command line gives at
// least the three fields that both modes use (window, program to close,
// cabinet); text before the first caret is ignored as the client may put
// the program path or other words there.
StartRequest ClassifyArguments(const std::vector<std::string>& args);

std::string UsageText(const std::string& program);
std::string VersionText();

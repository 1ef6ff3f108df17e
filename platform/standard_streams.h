// The standard input, output and error of the process as handles (the C
// runtime's descriptors 0 to 2 on either system; GetStdHandle underneath on
// Windows) and whether one is a terminal (GetConsoleMode).
#pragma once

namespace platform {

inline constexpr int kStandardInput = 0;
inline constexpr int kStandardOutput = 1;
inline constexpr int kStandardError = 2;

// True when the handle is a terminal (a console) a user watches.
bool IsTerminal(int fd);

}  // namespace platform

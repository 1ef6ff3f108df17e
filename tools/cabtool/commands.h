// cabtool's commands. Each lives in its own <name>_command.cpp with its
// option table and help text; adding one is a new file, a declaration here
// and a line in the table in commands.cpp.
#pragma once

#include <span>

namespace cabtool {

// argv[0] is the command's name; returns the exit status.
using CommandMain = int (*)(int argc, char** argv);

struct Command {
    const char* name;
    const char* summary;  // one line for "cabtool --help"
    CommandMain run;
};

int ListMain(int argc, char** argv);
int TestMain(int argc, char** argv);
int ExtractMain(int argc, char** argv);
int CreateMain(int argc, char** argv);
int KeygenMain(int argc, char** argv);
int SignMain(int argc, char** argv);
int VerifyMain(int argc, char** argv);

// Every command, in the order "cabtool --help" shows them.
std::span<const Command> Commands();

}  // namespace cabtool

// The subcommands of the pendulum command line. Each returns the process exit code:
// 0 success, 1 runtime failure, 2 bad usage or bad input.
#pragma once

namespace app {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

int commandRender(int argc, char** argv);
int commandInfo(int argc, char** argv);
int commandEvents(int argc, char** argv);
int commandPlay(int argc, char** argv);
int commandWindow(int argc, char** argv);
int commandCompile(int argc, char** argv);
int commandExport(int argc, char** argv);
int commandLive(int argc, char** argv);

// The line after a usage error: "Try 'pendulum COMMAND --help' for more information."
void printTryHelp(const char* command);

// Parses a decimal number in [min, max]; false when the text is not one.
bool parseNumber(const char* text, long long min, long long max, long long* value);

}  // namespace app

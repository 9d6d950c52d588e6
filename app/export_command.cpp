// Placeholder until the export command is built.
#include <cstdio>

#include "app/commands.h"

namespace app {

int commandExport(int, char**) {
    std::fputs("pendulum: the export command is not available in this build\n", stderr);
    return kExitFailure;
}

}  // namespace app

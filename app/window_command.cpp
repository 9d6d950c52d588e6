// Placeholder until the window command is built.
#include <cstdio>

#include "app/commands.h"

namespace app {

int commandWindow(int, char**) {
    std::fputs("pendulum: the window command is not available in this build\n", stderr);
    return kExitFailure;
}

}  // namespace app

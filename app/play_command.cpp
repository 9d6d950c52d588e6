// Placeholder until the play command is built.
#include <cstdio>

#include "app/commands.h"

namespace app {

int commandPlay(int, char**) {
    std::fputs("pendulum: the play command is not available in this build\n", stderr);
    return kExitFailure;
}

}  // namespace app

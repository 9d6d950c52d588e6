// Placeholder until the compile command is built.
#include <cstdio>

#include "app/commands.h"

namespace app {

int commandCompile(int, char**) {
    std::fputs("pendulum: the compile command is not available in this build\n", stderr);
    return kExitFailure;
}

}  // namespace app

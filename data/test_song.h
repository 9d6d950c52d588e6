// A short song authored for the tests: a few bars on three channels with simple patches.
#pragma once

#include "authoring/song_image.h"

namespace data {

authoring::Song makeTestSong();

// A patch of a plain sine through an open filter with a quick envelope: a starting point
// for test patches.
authoring::Patch sinePatch();

}  // namespace data

// The render's progress bar: an excerpt's lead-in drawn apart from the part written.
#include "app/progress_bar.h"

#include <gtest/gtest.h>

namespace {

TEST(ProgressBar, ShowsTheLeadInApartFromThePartWritten) {
    const struct {
        // Fraction of the 40 cells drawn as dashes before hashes begin: 0.75 gives 30, so a share
        // of 0.9 fills 36 cells as 30 dashes and 6 hashes. At 0 the line carries no phase label.
        double leadIn;
        // Progress over the whole bar, lead-in included; 1.5 must draw as a full bar at 100%.
        float share;
        const char* line;
    } cases[] = {
        {0.0, 0.0f, "[........................................]   0%"},
        {0.0, 0.5f, "[####################....................]  50%"},
        {0.0, 1.5f, "[########################################] 100%"},
        {0.75, 0.5f, "[--------------------....................]  50% lead-in"},
        {0.75, 0.9f, "[------------------------------######....]  90% writing"},
        {0.75, 1.0f, "[------------------------------##########] 100% writing"},
    };
    for (const auto& c : cases) {
        // A new bar for each case keeps one case's lead-in out of the next.
        app::ProgressBar bar(true);
        bar.setLeadIn(c.leadIn);
        EXPECT_EQ(bar.line(c.share), c.line) << c.leadIn << " " << c.share;
    }
}

}  // namespace

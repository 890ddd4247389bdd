// Closest point of approach against worked examples.

#include <gtest/gtest.h>

#include "RangeBearing.h"

namespace {

struct CpaCase {
    const char* what;
    TGeoCoor own;
    TOwnMotion ownMotion;
    TGeoCoor target;
    const char* sog;
    const char* cog;
    const char* cpa;
    const char* tcpa;
};

TEST(CpaTcpa, WorkedExamples) {
    const CpaCase cases[] = {
        // Own vessel north at 10 kn, a still target 6 nm dead ahead: meet in 36 min.
        {"head-on still", {"0.000000", "0.000000"}, {"10", "0"}, {"0.100000", "0.000000"}, "0", "n.a.",
         "0.00", "36:00"},
        // Target 2 nm east going west at 10 kn: relative motion (-10, -10) kn,
        // closest after 0.1 h at (1, -1) nm.
        {"crossing", {"0.000000", "0.000000"}, {"10", "0"}, {"0.000000", "0.033333"}, "10", "270",
         "1.41", "6:00"},
        // At 60 N a minute of longitude is half a mile: 4' east is 2 nm, a target
        // running west at 10 kn passes the still own vessel in 12 minutes.
        {"high latitude", {"60.000000", "10.000000"}, {"0", "n.a."}, {"60.000000", "10.066667"}, "10",
         "270", "0.00", "12:00"},
        // Overtaking from 1 nm astern at 5 kn more, 0.3 nm to starboard.
        {"overtaking", {"0.000000", "0.000000"}, {"5", "0"}, {"-0.016667", "0.005000"}, "10", "0",
         "0.30", "12:00"},
        {"same course and speed", {"0.000000", "0.000000"}, {"10", "90"}, {"0.100000", "0.000000"}, "10",
         "90", "n.a.", "n.a."},
        {"opening", {"0.000000", "0.000000"}, {"10", "0"}, {"-0.100000", "0.000000"}, "10", "180", "n.a.",
         "n.a."},
        {"own speed unknown", {"0.000000", "0.000000"}, {"n.a.", "0"}, {"0.100000", "0.000000"}, "0", "0",
         "n.a.", "n.a."},
        {"target course unknown while moving", {"0.000000", "0.000000"}, {"10", "0"},
         {"0.100000", "0.000000"}, "5", "n.a.", "n.a.", "n.a."},
        {"own position unknown", {"91", "181"}, {"10", "0"}, {"0.100000", "0.000000"}, "0", "0", "n.a.",
         "n.a."},
        {"target position unknown", {"0.000000", "0.000000"}, {"10", "0"}, {"n.a.", "n.a."}, "0", "0",
         "n.a.", "n.a."},
    };
    for (const CpaCase& c : cases) {
        const TCpa r = CpaTcpa(c.own, c.ownMotion, c.target, c.sog, c.cog);
        EXPECT_EQ(CpaText(r), c.cpa) << c.what;
        EXPECT_EQ(TcpaText(r), c.tcpa) << c.what;
    }
}

}  // namespace

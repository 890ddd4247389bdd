// Linked into every test program: whatever a test starts (the window, the
// programs) finds its per-user settings in the build tree, not in the home of
// whoever runs the tests.
#include <cstdlib>

namespace {
const bool kConfigHomeSet = setenv("XDG_CONFIG_HOME", TOVRIN_TEST_CONFIG_HOME, 1) == 0;
}  // namespace

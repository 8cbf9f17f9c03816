// The editor's frame on a private X server: size, the pop-ups it re-opens, the move timer, and
// notifications racing its destruction.
#define GUI_TEST_WITH_X 1
#include "tests/plug-in/editor/editor_test_env.h"

namespace {
TEST(frame, placeholder) {}
}  // namespace

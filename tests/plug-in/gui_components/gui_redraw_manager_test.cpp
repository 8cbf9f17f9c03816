// Redraw manager: registration, the clients' bounds, an unstarted manager.
#include <gtest/gtest.h>

#include "plug-in/gui_components/component.h"
#include "plug-in/gui_components/redraw_manager.h"
#include "tests/plug-in/gui_components/gui_test_env.h"

namespace {

// The client base is no component itself, so it is pointed at this object. The override counts the
// calls and forwards them, which keeps `optimized` up to date.
struct view_t : component_t, redraw_client_t {
  view_t() : component_t("view") { redraw_client_t::component = this; }
  int switched = 0;
  void enable_optimized_drawing(bool on) override {
    ++switched;
    redraw_client_t::enable_optimized_drawing(on);
  }
};

TEST(gui_redraw_manager, registration_once_and_old_bounds_kept) {
  redraw_manager_t manager;
  EXPECT_EQ(manager.layer->getName(), "transparent_layer");
  EXPECT_EQ(manager.interval, 40);
  EXPECT_FALSE(manager.isTimerRunning());
  view_t view;
  view.setSize(230, 13);
  EXPECT_FALSE(view.optimized);
  manager.add(&view);
  // Neither a repeated client nor a null adds an entry, and the repeat does not switch the drawing
  // mode again.
  manager.add(&view);
  manager.add(nullptr);
  ASSERT_EQ(manager.clients.size(), 1u);
  EXPECT_EQ(view.switched, 1);
  EXPECT_TRUE(view.optimized);
  EXPECT_EQ(view.bounds, juce::Rectangle<int>(0, 0, 230, 13));
  view.setSize(100, 20);
  // The bounds are those taken at registration; a later resize does not reach them.
  EXPECT_EQ(view.bounds, juce::Rectangle<int>(0, 0, 230, 13));
  EXPECT_FALSE(manager.layer->isOnDesktop());
  EXPECT_FALSE(manager.layer->isVisible() && manager.layer->isShowing());
}

TEST(gui_redraw_manager, destroying_an_unstarted_manager_touches_no_client) {
  // The view outlives the manager. A count still at 1 shows that the destructor made no call to
  // switch optimized drawing off.
  view_t view;
  {
    redraw_manager_t manager;
    manager.add(&view);
  }
  EXPECT_EQ(view.switched, 1);
  EXPECT_TRUE(view.optimized);
}

}  // namespace

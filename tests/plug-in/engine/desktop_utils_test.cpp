/*
 * Checks two helpers: recognising a host from its type number and, for some types, its path, and
 * the record of which parent a child window is attached to.
 */
#include <gtest/gtest.h>

#include "plug-in/engine/desktop_utils.h"

namespace {

TEST(desktop_utils, is_ableton_by_host_type_and_path) {
  struct row {
    int type;
    char const* path;
    bool ableton;
    bool path_asked;
  };
  // Types 1 and 7 need "ableton" in the path, in upper or lower case; the other types are decided
  // by number alone, without fetching the path.
  const row rows[] = {
      {0, "/opt/Ableton/Live", false, false},  // unknown host: the path does not matter
      {1, "/opt/ableton live 6/Live", true, true},
      {1, "/usr/bin/Live", false, true},
      {2, "/usr/bin/anything", true, false},
      {5, "", true, false},  // AbletonLive10
      {6, "", true, false},
      {7, "/opt/Live/live", false, true},
      {7, "/Applications/ABLETON Live 12 Suite.app/Live", true, true},
      {8, "/opt/Ableton/x", false, false},
  };
  for (row const& r : rows) {
    bool asked = false;
    EXPECT_EQ(shared::is_ableton(r.type, [&] { asked = true; return std::string(r.path); }), r.ableton)
        << r.type << " " << r.path;
    EXPECT_EQ(asked, r.path_asked) << r.type;
  }
}

TEST(desktop_utils, attaching_records_the_parent_once_and_detaching_forgets_it) {
  // Only the addresses matter, as distinct window handles.
  int parent = 0, other = 0, child = 0;
  EXPECT_EQ(shared::attached_parent(&child), nullptr);
  shared::attach_child_window(&parent, &child, false);
  shared::attach_child_window(&parent, &child, true);
  EXPECT_EQ(shared::attached_parent(&child), &parent);
  // A new parent replaces the old one without a detach between.
  shared::attach_child_window(&other, &child, false);
  EXPECT_EQ(shared::attached_parent(&child), &other);
  // The child alone finds the record, so the parent may be null.
  shared::detach_child_window(nullptr, &child);
  EXPECT_EQ(shared::attached_parent(&child), nullptr);
}

}  // namespace

/*
 * Places child components inside a parent component by carving rows and columns off a shrinking
 * free rectangle. Adding a child appends it to the list and places it at once; a resize of the
 * parent resets the rectangle and replays the whole list, so the order of adding decides the
 * layout. Both paths go through align_child_block, which first cuts a cell and then positions the
 * child in it.
 */
#include "plug-in/gui_components/block.h"

#include <algorithm>
#include <exception>
#include <string>

#include "plug-in/gui_components/component.h"
#include "plug-in/gui_components/kit_failure.h"
#include "shared/lgr.h"

block_t::block_t(juce::Component* c) : component(c) {
  if (component != nullptr) {
    free_area = {0, 0, component->getWidth(), component->getHeight()};
    component->addComponentListener(this);
  }
}

block_t::~block_t() {
  // The pointer is not cleared anywhere here, so the component must still be alive when its block
  // is destroyed.
  if (component != nullptr) component->removeComponentListener(this);
}

std::shared_ptr<block_t> block_t::add_row(int height, int row_gap) {
  auto row = std::make_shared<component_t>("");
  row->setSize(free_area.getWidth(), height);
  // Style values are set before add_child_block, which places the row immediately; a later change
  // shows only at the next layout.
  row->type = juce::Justification::top;
  row->flow = 0;
  row->gap = row_gap;
  row->stretch = true;
  add_child_block(std::static_pointer_cast<block_t>(row));
  return row;
}

std::shared_ptr<block_t> block_t::add_column(int width, int column_gap) {
  auto column = std::make_shared<component_t>("");
  column->setSize(width, free_area.getHeight());
  column->type = juce::Justification::left;
  column->flow = 1;
  column->gap = column_gap;
  column->stretch = true;
  add_child_block(std::static_pointer_cast<block_t>(column));
  return column;
}

void block_t::append_child(child_container container) {
  block_t* child = container.get();
  if (child->component != nullptr && component != nullptr) {
    child->component->setVisible(true);
    // addChildComponent does not make the child visible by itself, hence the call before it. Index
    // -1 puts it in front of its siblings.
    component->addChildComponent(child->component, -1);
  }
  // Stored before placement, so a child whose placement throws stays in the list and is tried
  // again on the next resize.
  children.push_back(std::move(container));
  align_child_block(child);
}

block_t& block_t::add_child_block(std::shared_ptr<block_t> child) {
  if (child == nullptr) return *this;
  append_child({true, nullptr, std::move(child)});
  return *this;
}

block_t& block_t::add_child_block(block_t* child) {
  if (child == nullptr) return *this;
  append_child({false, child, nullptr});
  return *this;
}

void block_t::align_child_block(block_t* child) {
  juce::Component* k = child->component;
  juce::Rectangle<int>& f = free_area;
  juce::Rectangle<int> cell;
  if (child->flow == 0) {
    // A size change notifies listeners at once, so a child block lays out its own children before
    // its cell is cut.
    if (child->stretch) k->setSize(f.getWidth(), k->getHeight());
    // With a free area of 200 x 100 at 0,0, a row 30 high with gap 5 takes a cell 35 high and
    // leaves 200 x 65 at 0,35. If less is left, the cell is clipped but the component keeps its
    // height.
    const int s = std::min(f.getHeight(), k->getHeight() + child->gap);
    cell = {f.getX(), f.getY(), f.getWidth(), s};
    f = {f.getX(), f.getY() + s, f.getWidth(), f.getHeight() - s};
    child->margin_t::top = child->gap;
  } else if (child->flow == 1) {
    if (child->stretch) k->setSize(k->getWidth(), f.getHeight());
    const int s = std::min(f.getWidth(), k->getWidth() + child->gap);
    cell = {f.getX(), f.getY(), s, f.getHeight()};
    f = {f.getX() + s, f.getY(), f.getWidth() - s, f.getHeight()};
    child->margin_t::left = child->gap;
  } else {
    // A free child gets the whole component and leaves free_area untouched, so it may overlap rows
    // and columns.
    cell = {0, 0, component->getWidth(), component->getHeight()};
  }

  int l = 0, r = 0, t = 0, b = 0;
  int justification = juce::Justification::centred;
  // Margins and justification are read from the component when it is itself a block, after the gap
  // was stored above. Any other component is centred without margins.
  if (auto* parts = dynamic_cast<block_t*>(k)) {
    l = parts->margin_t::left;
    r = parts->margin_t::right;
    t = parts->margin_t::top;
    b = parts->margin_t::bottom;
    justification = parts->type;
  }
  const int w = k->getWidth(), h = k->getHeight();
  const int X = cell.getX(), Y = cell.getY(), W = cell.getWidth(), H = cell.getHeight();
  const int left_x = X + l;
  const int right_x = X + W - (w + r);
  // Centres the child together with its margins: with X 0, W 200, w 50, l 10 and r 0 this gives
  // 100 - 20 = 80, against 75 without the margin.
  const int centre_x = X + W / 2 - (w + r - l) / 2;
  const int top_y = Y + t;
  const int bottom_y = Y + H - (h + b);
  const int centre_y = Y + H / 2 - (h + b - t) / 2;

  int x = 0, y = 0;
  // The values are sums of JUCE justification flags, for example 34 = 2 (right) + 32 (vertically
  // centred).
  switch (justification) {
    case 1: x = left_x; y = centre_y; break;
    case 2: x = right_x; y = centre_y; break;
    case 8: x = centre_x; y = top_y; break;
    case 9: x = left_x; y = top_y; break;
    case 10: x = right_x; y = top_y; break;
    case 12: x = centre_x; y = top_y; break;
    case 16: x = centre_x; y = bottom_y; break;
    case 17: x = left_x; y = bottom_y; break;
    case 18: x = right_x; y = bottom_y; break;
    case 34: x = right_x; y = centre_y; break;
    case 36: x = centre_x; y = centre_y; break;
    default:
      lgr_dbg(lgr_area_ui, "ui_row_it::set_position - justification type: %s is not implemented, component name: %s",
              std::to_string(justification).c_str(), k->getName().toRawUTF8());
      // This throws, so the position below is not applied, yet the space cut from free_area stays
      // taken.
      helper::inspector("justification type is not implemented");
  }
  k->setTopLeftPosition(x, y);
}

void block_t::componentMovedOrResized(juce::Component& c, bool, bool resized) {
  // Children are positioned relative to the component, so a pure move changes nothing for them.
  if (!resized) return;
  free_area = {0, 0, c.getWidth(), c.getHeight()};
  for (std::size_t i = 0; i < children.size(); ++i) {
    try {
      align_child_block(children[i].get());
    } catch (...) {
      // Already logged by the placement; the child stays where it is. A JUCE callback never throws.
    }
  }
}

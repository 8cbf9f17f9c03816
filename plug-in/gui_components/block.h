#pragma once
// block_t: the layout mix-in of every widget of the kit. A block lays out the component it belongs
// to: its children are placed, in the order they were added, as rows (top to bottom), columns (left
// to right) or freely (over the whole component) in a shrinking free area, then moved inside their
// cell by their own margins and justification. The block listens to its component and lays every
// child out again when that component is resized.
//
// Style values are public members that owners set directly. [message thread] everything.

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "plug-in/gui_components/justification.h"
#include "plug-in/gui_components/margin.h"
#include "plug-in/gui_components/padding.h"
#include "plug-in/gui_components/rounded.h"

class block_t : public margin_t, public justification_t, public rounded_t, public padding_t, public juce::ComponentListener {
 public:
  // One child: owned through `owned` when is_shared, else only referred to by `raw` (its owner, as
  // a rule the editor's component tree, keeps it alive).
  struct child_container {
    bool is_shared = false;
    block_t* raw = nullptr;
    std::shared_ptr<block_t> owned;

    block_t* get() const { return is_shared ? owned.get() : raw; }
  };

  // Registers the block as a listener of `component` for the block's whole life.
  explicit block_t(juce::Component* component);
  ~block_t() override;
  block_t(const block_t&) = delete;
  block_t& operator=(const block_t&) = delete;

  // When set, component_t::paint calls it instead of drawing the background.
  std::function<void(juce::Graphics&)> paint_callback;
  // Background fill of a component_t inside its outline; 0 means none.
  juce::Colour background;
  // Placement in the parent: 0 row, 1 column, any other value free.
  int32_t flow = 2;
  std::vector<child_container> children;
  // Space before this block in its parent's flow; becomes its top (row) or left (column) margin.
  int32_t gap = 0;
  // Row: take the parent's whole free width; column: its whole free height.
  bool stretch = false;
  juce::Component* component;
  // What rows and columns have not taken yet, in the component's own coordinates.
  juce::Rectangle<int> free_area;

  margin_t& margin() { return *this; }
  padding_t& padding() { return *this; }
  const margin_t& margin() const { return *this; }
  const padding_t& padding() const { return *this; }

  // A row of `height` over the free width (justification top, stretched) or a column of `width`
  // over the free height (justification left, stretched), added as a child and returned.
  std::shared_ptr<block_t> add_row(int height, int gap);
  std::shared_ptr<block_t> add_column(int width, int gap);

  // Shows the child's component as a child of this block's component, appends the child and places
  // it. A null child adds nothing. Throws std::runtime_error (after two debug lines) for a
  // justification that cannot be placed; the child stays in the list.
  block_t& add_child_block(std::shared_ptr<block_t> child);
  block_t& add_child_block(block_t* child);

  // Places one child in the free area (the child must have a component). Throws as above.
  void align_child_block(block_t* child);

  // A resize lays every child out again from a fresh free area. A child that cannot be placed
  // writes the debug lines and stays where it is; nothing is thrown out of the listener.
  void componentMovedOrResized(juce::Component& component, bool moved, bool resized) override;

 protected:
  const juce::Component* outline_component() const override { return component; }

 private:
  void append_child(child_container container);
};

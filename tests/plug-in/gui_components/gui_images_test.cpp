// Embedded images, image_t and drawable_button_t; writes the kit's gallery (every resource and
// every widget kind drawn headless) to <build>/gui/kit_gallery.png for reviewers.
#include <BinaryData.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "plug-in/gui_components/combobox.h"
#include "plug-in/gui_components/component.h"
#include "plug-in/gui_components/lf_tarnel.h"
#include "plug-in/gui_components/meter_gui.h"
#include "plug-in/gui_components/switch_button.h"
#include "plug-in/gui_components/wave_form.h"
#include "plug-in/gui_components/drawable_button.h"
#include "plug-in/gui_components/image.h"
#include "plug-in/gui_components/label.h"
#include "plug-in/gui_components/text_button.h"
#include "plug-in/gui_components/text_editor.h"
#include "tests/log_capture.h"
#include "tests/plug-in/gui_components/gui_test_env.h"

namespace {

// One expected resource: the name it is looked up by, the file its bytes must equal, and its
// natural size. The gallery uses the same w and h to lay out its cells.
struct resource_t {
  const char* name;
  const char* file;  // under the assets folder, or under the rendered-PNG folder for *.png
  int w, h;
};

// The table drives both the byte checks and the gallery. A new resource needs a row here and a
// higher count in the first test. Two names may share one file, as arrow_svg and arrow_svg2 do.
const resource_t k_resources[] = {
    {"arrow_svg", "arrow.svg", 8, 5},
    {"arrow_svg2", "arrow.svg", 8, 5},
    {"delete_svg", "delete.svg", 24, 24},
    {"open_storage_svg", "open_storage.svg", 24, 24},
    {"logo_svg", "logo.svg", 40, 40},
    {"warning_svg", "warning.svg", 14, 14},
    {"plug_ico_svg", "plug_ico.svg", 16, 16},
    {"ext_in_ico_svg", "ext_in_ico.svg", 16, 16},
    {"settings_adjust_svg", "settings_adjust.svg", 16, 16},
    {"ext_out_ico_svg", "ext_out_ico.svg", 19, 16},
    {"v_line_svg", "v_line.svg", 2, 20},
    {"file_list_svg", "file_list.svg", 20, 20},
    {"thru_on_play_on_svg", "thru_on_play_on.svg", 70, 440},
    {"thru_on_play_off_svg", "thru_on_play_off.svg", 70, 440},
    {"thru_off_play_on_svg", "thru_off_play_on.svg", 70, 440},
    {"thru_off_play_off_svg", "thru_off_play_off.svg", 70, 440},
    {"local_thru_on_svg", "local_thru_on.svg", 120, 30},
    {"local_thru_off_svg", "local_thru_off.svg", 120, 30},
    {"sync_on_svg", "sync_on.svg", 37, 21},
    {"sync_off_svg", "sync_off.svg", 37, 21},
    {"mute_in_on_svg", "mute_in_on.svg", 75, 30},
    {"mute_in_off_svg", "mute_in_off.svg", 75, 30},
    {"mute_out_on_svg", "mute_out_on.svg", 75, 30},
    {"mute_out_off_svg", "mute_out_off.svg", 75, 30},
    {"rec_stop_svg", "rec_stop.svg", 60, 28},
    {"rec_start_svg", "rec_start.svg", 60, 28},
    {"rec_start_dis_svg", "rec_start_dis.svg", 60, 28},
    {"play_stop_svg", "play_stop.svg", 60, 28},
    {"play_start_svg", "play_start.svg", 60, 28},
    {"play_start_dis_svg", "play_start_dis.svg", 60, 28},
    {"busy_svg", "busy.svg", 24, 24},
    {"close_svg", "close.svg", 24, 24},
    {"fail_svg", "fail.svg", 24, 24},
    {"information_svg", "information.svg", 24, 24},
    {"recording_folder_svg", "recording_folder.svg", 24, 24},
    {"success_svg", "success.svg", 24, 24},
    {"progress_0_png", "progress_0.png", 24, 24},
    {"progress_1_png", "progress_1.png", 24, 24},
    {"progress_2_png", "progress_2.png", 24, 24},
    {"progress_3_png", "progress_3.png", 24, 24},
    {"tarnel_mocap_png", "tarnel_mocap.png", 320, 200},
};

std::string file_bytes(const std::string& path) {
  // Binary mode stops line endings from being translated, which would upset the byte comparison. A
  // file that can't be opened gives an empty string, which the caller has to check for.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string resource_path(const resource_t& r) {
  const std::string file = r.file;
  // The length test comes first because size() - 4 is unsigned and would wrap round for a shorter
  // name, making compare throw. So progress_0.png goes to the PNG folder and logo.svg to the
  // assets folder.
  if (file.size() > 4 && file.compare(file.size() - 4, 4, ".png") == 0) return std::string(TARNEL_ASSETS_PNG_DIR) + "/" + file;
  return std::string(TARNEL_ASSETS_DIR) + "/" + file;
}

TEST(gui_images, every_resource_resolves_to_its_file_and_parses_at_its_size) {
  EXPECT_EQ(std::size(k_resources), 41u);
  // The per-row loop finds rows with no resource. This count finds the reverse, a resource that
  // was embedded but has no row in the table.
  EXPECT_EQ(BinaryData::namedResourceListSize, 41);
  for (const auto& r : k_resources) {
    SCOPED_TRACE(r.name);
    int size = -1;
    const char* data = BinaryData::getNamedResource(r.name, size);
    ASSERT_NE(data, nullptr);
    const std::string expected = file_bytes(resource_path(r));
    // Stops here if the source file is missing or empty. Otherwise the comparison below would
    // report a difference in content and hide the real cause.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(std::string(data, static_cast<size_t>(size)), expected);
    // The bytes were just compared with the source file, so an SVG that fails here has its
    // metadata block in the asset itself and must be cleaned there.
    EXPECT_EQ(std::string(data, static_cast<size_t>(size)).find("<metadata"), std::string::npos);

    const auto drawable = juce::Drawable::createFromImageData(data, static_cast<size_t>(size));
    ASSERT_NE(drawable, nullptr);
    // For a composed picture these bounds are the extent of its shapes, not the page size it
    // declares. The artwork itself therefore has to reach within one unit of the expected edges.
    const auto bounds = drawable->getDrawableBounds();
    EXPECT_NEAR(bounds.getX(), 0.0f, 1.0f);
    EXPECT_NEAR(bounds.getY(), 0.0f, 1.0f);
    EXPECT_NEAR(bounds.getWidth(), float(r.w), 1.0f);
    EXPECT_NEAR(bounds.getHeight(), float(r.h), 1.0f);
  }
}

TEST(gui_images, lookup_by_name) {
  int a = 0, b = 0;
  const char* arrow = BinaryData::getNamedResource("arrow_svg", a);
  const char* arrow2 = BinaryData::getNamedResource("arrow_svg2", b);
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::string(arrow, size_t(a)), std::string(arrow2, size_t(b)));
  // The cast gives the list one element type; a bare nullptr beside string literals would not
  // compile. The names logo and arrow are file names without the suffix, which must not match.
  for (const char* missing : {static_cast<const char*>(nullptr), "", "logo", "arrow"}) {
    // Starts at a value other than 0, so that the check below proves that a failed lookup writes
    // the size and does not just leave it alone.
    int size = 7;
    EXPECT_EQ(BinaryData::getNamedResource(missing, size), nullptr) << (missing ? missing : "null");
    EXPECT_EQ(size, 0);
  }
}

TEST(gui_images, unknown_name_throws_and_keeps_the_picture) {
  log_capture_t log;
  image_t image("img");
  image.add_image("logo_svg");
  // The address is noted while a good picture is in place. Finding the same address after the
  // failed call shows that add_image looks the name up before it touches the old picture.
  const juce::Drawable* before = image.image.get();
  ASSERT_NE(before, nullptr);
  try {
    image.add_image("logo");
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "image_t::add_image - file_name:logo is wrong.");
  }
  EXPECT_EQ(image.image.get(), before);
  EXPECT_TRUE(log.contains("helper::inspector - message: image_t::add_image - file_name:logo is wrong."));
}

// A picture that fills its whole area in opaque red.
std::unique_ptr<juce::Drawable> red_square() {
  // Solid colour up to every edge means that the painted pixels mark exactly the area the picture
  // was given.
  const char* svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10" viewBox="0 0 10 10"><rect width="10" height="10" fill="#ff0000"/></svg>)";
  return juce::Drawable::createFromImageData(svg, std::strlen(svg));
}

TEST(gui_images, picture_inside_the_padding) {
  image_t image("img");
  image.setSize(100, 40);
  image.image = red_square();
  // Without stretching, a square picture would keep its shape and could not cover the 80 by 30
  // area, so the painted rectangle would say nothing about the padding.
  image.placement = juce::RectanglePlacement::stretchToFit;
  // The order is left, right, top, bottom. From 100 by 40 this leaves 100 - 20 = 80 across and 40
  // - 10 = 30 down, starting at 10,5.
  image.padding_t::set_padding(10, 10, 5, 5);
  EXPECT_EQ(image.content_area(), juce::Rectangle<int>(10, 5, 80, 30));
  const juce::Image pixels = gui_test::snapshot(image);
  juce::Rectangle<int> painted;
  // Grows a rectangle over the painted pixels, starting from the first one found. Alpha of 128 or
  // less is ignored, so an edge pixel that is barely covered does not widen the result.
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 100; ++x)
      if (pixels.getPixelAt(x, y).getAlpha() > 128) painted = painted.isEmpty() ? juce::Rectangle<int>(x, y, 1, 1) : painted.getUnion({x, y, 1, 1});
  EXPECT_EQ(painted, juce::Rectangle<int>(10, 5, 80, 30));

  // Left and right padding now add up to 160 on a width of 100. The width stops at 0 instead of
  // turning negative, and the vertical part is worked out as before.
  image.padding_t::set_padding(10, 150, 5, 5);
  EXPECT_EQ(image.content_area(), juce::Rectangle<int>(0, 5, 0, 30));
}

TEST(gui_images, copy_parameters_and_a_template_without_picture) {
  log_capture_t log;
  image_t templ("templ"), copy("copy");
  templ.setBounds(5, 6, 30, 20);
  templ.margin_t::left = 3;
  templ.type = 9;
  templ.padding_t::left = 4;
  copy.setTopLeftPosition(50, 60);
  // The picture is a required part of an image template. With none to copy, the call logs and
  // throws; once warning_svg is added, the same call goes through.
  EXPECT_THROW(copy.copy_parameters(&templ), std::runtime_error);
  EXPECT_TRUE(log.contains("helper::inspector - message: image_t::copy_parameters - template has no picture"));
  templ.add_image("warning_svg");
  copy.copy_parameters(&templ);
  EXPECT_EQ(copy.getBounds(), juce::Rectangle<int>(50, 60, 30, 20));
  EXPECT_EQ(copy.margin_t::left, 3);
  EXPECT_EQ(copy.type, 9);
  // Padding is not taken over: the template has 4 and the copy keeps its 0. Margin, type and size
  // are copied, while the position stays with the copy.
  EXPECT_EQ(copy.padding_t::left, 0);
  ASSERT_NE(copy.image, nullptr);
  // The copy gets a drawable of its own, so the template can be changed or destroyed without
  // touching it.
  EXPECT_NE(copy.image.get(), templ.image.get());
}

TEST(gui_images, on_click_once_per_press) {
  image_t image("img");
  image.setBounds(0, 0, 50, 50);
  int clicks = 0, double_clicks = 0;
  image.on_click = [&](const juce::MouseEvent&) { ++clicks; };
  image.mouse_listener.on_mouse_double_click = [&](const juce::MouseEvent&) { ++double_clicks; };
  // The events below are fed in through the native window's peer, which exists only once the
  // component is on the desktop.
  image.addToDesktop(0);
  image.setVisible(true);
  auto* peer = image.getPeer();
  ASSERT_NE(peer, nullptr);
  auto source = juce::MouseInputSource::InputSourceType::mouse;
  const auto none = juce::ModifierKeys();
  const auto left = juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier);
  juce::int64 t = juce::Time::currentTimeMillis();
  // Sends one mouse state at the current time and then moves the clock on by 10 ms. The press,
  // drag and release are not named: they follow from how the buttons and position differ from the
  // event before.
  auto event = [&](juce::Point<float> at, juce::ModifierKeys mods) {
    peer->handleMouseEvent(source, at, mods, juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, t);
    t += 10;
  };
  // A move with no button held puts the mouse over the image first, so the next event is a plain
  // press on it.
  event({10, 10}, none);
  event({10, 10}, left);  // press
  // The count is already 1 while the button is still down, so on_click belongs to the press. The
  // drag and the release that follow must not add to it.
  EXPECT_EQ(clicks, 1);
  event({30, 30}, left);  // drag
  event({30, 30}, none);  // release
  EXPECT_EQ(clicks, 1);
  // Two seconds is well past the double-click time, so the next press starts a new series and does
  // not pair up with the first one.
  t += 2000;
  event({20, 20}, none);
  event({20, 20}, left);  // two quick presses: a double-click, one call per press
  event({20, 20}, none);
  event({20, 20}, left);
  event({20, 20}, none);
  EXPECT_EQ(double_clicks, 1);
  // One press at the start and two in the quick pair make three. The double-click is reported
  // besides the second press, not in place of it.
  EXPECT_EQ(clicks, 3);
  // Closes the native window while the image is still whole, before the callbacks' captured
  // counters go out of scope.
  image.removeFromDesktop();
}

int ring_pixels(const juce::Image& image) {
  int n = 0;
  for (int y = 0; y < image.getHeight(); ++y)
    for (int x = 0; x < image.getWidth(); ++x) {
      const auto c = image.getPixelAt(x, y);
      // Counts grey pixels, those with some alpha and equal red, green and blue. Black and white
      // count as grey too; clear pixels are left out by the alpha test.
      if (c.getAlpha() > 0 && c.getRed() == c.getGreen() && c.getGreen() == c.getBlue()) ++n;
    }
  return n;
}

TEST(gui_images, drawable_button_ring_only_while_focused) {
  gui_test::focus_window_t window(60, 60);
  drawable_button_t button("delete_icon");
  int size = 0;
  const char* data = BinaryData::getNamedResource("delete_svg", size);
  // The style asked for here is not the one kept: the next check reads ImageFitted. The call also
  // sizes the button to 24 by 24 at 0,0.
  button.set_parameters(24, 24, data, size_t(size), juce::DrawableButton::ImageOnButtonBackground);
  EXPECT_EQ(button.getStyle(), juce::DrawableButton::ImageFitted);
  EXPECT_EQ(button.getBounds(), juce::Rectangle<int>(0, 0, 24, 24));
  ASSERT_NE(button.image, nullptr);
  button.setWantsKeyboardFocus(true);
  window.addAndMakeVisible(button);

  // The button's own paint (not its picture child): nothing without the focus.
  juce::Image unfocused(juce::Image::ARGB, 24, 24, true);
  {
    juce::Graphics g(unfocused);
    button.paint(g);
  }
  EXPECT_EQ(ring_pixels(unfocused), 0);

  button.grabKeyboardFocus();
  // The true argument would also accept focus on a child. The test stops here if the focus was not
  // given, since the ring checks below would have nothing to measure.
  ASSERT_TRUE(button.hasKeyboardFocus(true));
  // Drawn four times larger, so that the 0.5-px ring covers whole pixels and shows its own alpha.
  juce::Image focused(juce::Image::ARGB, 96, 96, true);
  {
    juce::Graphics g(focused);
    g.addTransform(juce::AffineTransform::scale(4.0f));
    button.paint(g);
  }
  // The half-pixel ring is two pixels thick at this scale, so a full square would give roughly 4 x
  // 96 x 2 = 768. The limit of 200 leaves room for rounded corners yet rules out a stray mark.
  EXPECT_GT(ring_pixels(focused), 200);
  // This is the middle of the top edge, half a pixel down in the button's own units. The centre
  // pixel at 48,48 has to stay clear, so the ring is an outline and not a fill.
  const juce::Colour edge = focused.getPixelAt(48, 2);
  EXPECT_NEAR(edge.getAlpha(), 0xE6, 1);
  EXPECT_NEAR(edge.getRed(), juce::Colours::grey.getRed(), 2);
  EXPECT_EQ(focused.getPixelAt(48, 48).getAlpha(), 0);
}

// ---- The gallery ------------------------------------------------------------------------------

TEST(gui_images, gallery) {
  // The three rows added to the root need 470 + 270 + 220 plus gaps of 4, 6 and 8, which is 978 of
  // the 1000 available. Anything taller has to raise H as well.
  const int W = 1000, H = 1000;
  component_t root("gallery");
  root.setSize(W, H);
  root.background = juce::Colour(0xff1e1e1e);
  // Holds the widgets that are handed to their parents as plain pointers. They have to stay alive
  // until the snapshot has drawn them.
  std::vector<std::unique_ptr<juce::Component>> keep;

  // Every resource at its own size, named under it: the small ones in lines on the left, the
  // signal-path pictures side by side on the right, the large PNG below them.
  auto top = root.add_row(470, 4);
  // This width is also the limit at which the loop below starts a new line. Change the two
  // together.
  auto small = top->add_column(620, 4);
  auto tall = top->add_column(360, 10);
  // Builds a cell with the picture at the top and its name below. The cell is handed back as a
  // shared pointer, while the picture and the caption go into keep.
  auto cell_for = [&](const resource_t& r, int cell_w) {
    auto cell = std::make_shared<component_t>(r.name);
    // The extra 16 makes room for the 14-pixel caption. The minimum of 20 evens out flat pictures:
    // the arrow, 5 high, gets a cell of 36, and the logo, 40 high, one of 56.
    cell->setSize(cell_w, std::max(r.h, 20) + 16);
    cell->flow = 1;
    cell->type = juce::Justification::topLeft;
    auto image = std::make_unique<image_t>(r.name);
    image->setSize(r.w, r.h);
    image->add_image(r.name);
    image->type = juce::Justification::centredTop;
    cell->add_child_block(image.get());
    auto caption = std::make_unique<label_t>("caption", r.name);
    caption->setSize(cell_w, 14);
    caption->setFont(juce::Font(9.5f));
    caption->setJustificationType(juce::Justification::centred);
    caption->setColour(juce::Label::textColourId, juce::Colours::lightgrey);
    caption->type = juce::Justification::bottom;
    cell->add_child_block(caption.get());
    keep.push_back(std::move(image));
    keep.push_back(std::move(caption));
    return cell;
  };
  std::shared_ptr<block_t> line;
  int used = 0;
  std::vector<const resource_t*> large;
  for (const auto& r : k_resources) {
    // Five entries are set aside: the four pictures 440 high and the PNG 200 high. The rest fit
    // the 62-pixel lines, the tallest cell among them being 56.
    if (r.h > 100) {
      // The pointer stays good after the loop because r refers to the table's own element. Looping
      // by value would leave the list pointing at a dead copy.
      large.push_back(&r);
      continue;
    }
    // Narrow pictures are given 96 pixels so that there is room for their names. With the 4 added,
    // most cells are 100 wide and the 120-wide ones are 124.
    const int cell_w = std::max(r.w, 96) + 4;
    // Six cells of 100 use 600; a seventh would need 700, more than 620, and starts a new line.
    // The null test opens the first line.
    if (line == nullptr || used + cell_w > 620) {
      // The 36 small pictures take seven lines, and 7 x (62 + 4) = 462 just fits the 470 of the
      // row above. An eighth line would run out of it.
      line = small->add_row(62, 4);
      used = 0;
    }
    used += cell_w;
    line->add_child_block(std::static_pointer_cast<block_t>(cell_for(r, cell_w)));
  }
  for (const resource_t* r : large) {
    // Those above 400 go beside the small ones. The bottom row later takes the ones up to 400, so
    // between the two conditions each large picture is drawn once.
    if (r->h > 400) {
      // A little wider than the 70-pixel picture, for the name. Four cells of 88 make 352, within
      // the 360 of the column.
      auto cell = cell_for(*r, 88);
      tall->add_child_block(std::static_pointer_cast<block_t>(cell));
    }
  }

  // Every widget kind of the kit so far.
  auto widgets = root.add_row(270, 6);
  auto col1 = widgets->add_column(300, 8);
  auto col2 = widgets->add_column(280, 8);
  auto col3 = widgets->add_column(280, 8);
  // Puts a widget in a row of its own in the given column and takes over its ownership. The gap is
  // passed to add_row along with the height.
  auto add = [&](std::shared_ptr<block_t> column, std::unique_ptr<juce::Component> c, int h, int gap) {
    auto row = column->add_row(h, gap);
    // A plain juce::Component pointer knows nothing of blocks, so the cast crosses over to the
    // widget's other base. The result is used at once, so each widget passed in must also be a
    // block_t.
    auto* b = dynamic_cast<block_t*>(c.get());
    b->type = juce::Justification::left;
    row->add_child_block(b);
    // This comes last because the move empties c. The block pointer b stays good, since the widget
    // itself does not move.
    keep.push_back(std::move(c));
  };
  const juce::Colour field(0xff303030), accent(0xfffee618);
  // Makes the common base of the label samples. Each one changes what it wants to show before add
  // takes the label away.
  auto label = [&](const juce::String& text) {
    auto l = std::make_unique<label_t>("label", text);
    l->setSize(260, 24);
    l->setFont(juce::Font(14.0f));
    l->setColour(juce::Label::backgroundColourId, field);
    l->setColour(juce::Label::textColourId, juce::Colours::white);
    l->set_rounded(5.0f, 15);
    return l;
  };
  add(col1, label("label, rounded"), 28, 0);
  {
    auto l = label("label, disabled");
    l->setEnabled(false);
    add(col1, std::move(l), 28, 4);
  }
  {
    auto l = label("");
    // The prefix must be in place before setText, which stores prefix and text together. The label
    // then holds "Latency: 128 samples".
    l->prefix = "Latency: ";
    l->setText("128 samples", juce::dontSendNotification);
    l->set_padding(12, 4, 0, 0);
    add(col1, std::move(l), 28, 4);
  }
  {
    auto l = label("");
    // The text is left empty here, so that there is nothing but the placeholder to show.
    l->placeholder = "placeholder";
    l->placeholder_colour = juce::Colours::grey;
    l->frame_outline = true;
    l->frame_radius = 4;
    l->frame_thickness = 1;
    l->setColour(juce::Label::outlineColourId, accent);
    add(col1, std::move(l), 28, 4);
  }
  {
    auto l = label("text outline");
    // Set beside the frame outline of the sample before it: the text is centred and shorter than
    // the label, so an outline round the text can be told from one round the whole label.
    l->text_outline = true;
    l->text_outline_radius = 4;
    l->text_outline_thickness = 1;
    l->setJustificationType(juce::Justification::centred);
    l->setColour(juce::Label::outlineColourId, accent);
    add(col1, std::move(l), 28, 4);
  }
  {
    auto l = label("shrunk to fit the width of this label");
    l->max_font_height = 20;
    // The text is given a second time because label() had already set it before max_font_height
    // had a value.
    l->setText("shrunk to fit the width of this label", juce::dontSendNotification);
    add(col1, std::move(l), 28, 4);
  }
  auto editor = [&](const juce::String& text) {
    auto e = std::make_unique<text_editor_t>("field", 0);
    e->setSize(120, 24);
    e->setColour(juce::TextEditor::backgroundColourId, field);
    e->setColour(juce::TextEditor::textColourId, juce::Colours::white);
    e->setColour(juce::TextEditor::outlineColourId, accent);
    e->setJustification(juce::Justification::centred);
    e->set_rounded(5.0f, 15);
    // The false argument sets the text without sending a change message, as no one is listening
    // here.
    e->setText(text, false);
    return e;
  };
  {
    auto e = editor("1024");
    e->frame_outline = true;
    e->frame_radius = 5;
    e->frame_thickness = 1;
    add(col2, std::move(e), 30, 0);
  }
  {
    auto e = editor("");
    e->placeholder = "ms";
    e->placeholder_colour = juce::Colours::grey;
    add(col2, std::move(e), 30, 4);
  }
  {
    auto e = editor("120.0");
    e->text_outline = true;
    e->text_outline_thickness = 1;
    e->text_outline_radius = 3;
    add(col2, std::move(e), 30, 4);
  }
  auto button = [&](const juce::String& text) {
    auto b = std::make_unique<text_button_t>("button", "");
    // The name passed to the constructor is not what the button shows, so the visible text is set
    // on its own.
    b->setButtonText(text);
    b->setSize(100, 26);
    b->setColour(juce::TextButton::buttonColourId, juce::Colour(0xff3a3a3a));
    b->setColour(juce::TextButton::buttonOnColourId, accent);
    b->setColour(juce::TextButton::textColourOffId, juce::Colours::white);
    b->setColour(juce::TextButton::textColourOnId, juce::Colours::black);
    return b;
  };
  add(col2, button("Measure"), 32, 8);
  {
    auto b = button("Set");
    // Turns on the second pair of colours, black on the accent, so that both states of the button
    // appear in the picture.
    b->setToggleState(true, juce::dontSendNotification);
    add(col2, std::move(b), 32, 4);
  }
  {
    auto b = button("callback");
    // Fills with a colour used by no other button, so the picture shows at a glance whether the
    // callback ran.
    b->paint_callback = [](juce::Graphics& g) { g.fillAll(juce::Colour(0xff0981f0)); };
    add(col2, std::move(b), 32, 4);
  }
  {
    auto d = std::make_unique<drawable_button_t>("open_folder_icon");
    // Uses the embedded data and its size directly, with no lookup by name. The two must belong to
    // the same resource, since the size tells the parser where the data ends.
    d->set_parameters(24, 24, BinaryData::open_storage_svg, size_t(BinaryData::open_storage_svgSize), juce::DrawableButton::ImageFitted);
    add(col3, std::move(d), 30, 0);
  }
  {
    auto i = std::make_unique<image_t>("padded");
    i->setSize(120, 40);
    i->add_image("local_thru_on_svg");
    // Leaves 100 by 30 of the 120 by 40 area for the picture.
    i->padding_t::set_padding(10, 10, 5, 5);
    add(col3, std::move(i), 44, 4);
  }
  // Nested blocks with rounded corners, one per corner bit.
  auto corners = col3->add_row(60, 8);
  // The first four tiles set one bit each and the last sets all of them, 1 + 2 + 4 + 8 = 15, so a
  // mix-up of corners can be seen.
  for (int bit : {1, 2, 4, 8, 15}) {
    auto c = std::make_shared<component_t>("corner");
    c->setSize(44, 44);
    c->background = accent;
    c->set_rounded(10.0f, bit);
    c->flow = 1;
    c->gap = 6;
    corners->add_child_block(std::static_pointer_cast<block_t>(c));
  }

  auto bottom = root.add_row(220, 8);
  // The one picture this lets through is the 320 by 200 PNG. Its cell is 324 wide and 216 high,
  // inside the row's 220, and leaves room for the 480-pixel column beside it.
  for (const resource_t* r : large)
    if (r->h <= 400) bottom->add_child_block(std::static_pointer_cast<block_t>(cell_for(*r, r->w + 4)));

  // The widgets of menus, switches and views, drawn by the product's look-and-feel.
  auto views = bottom->add_column(480, 16);
  {
    auto box = std::make_unique<combobox_t>("combo");
    box->set_font(juce::Font(13.32f));
    box->setSize(200, 24);
    box->setColour(juce::ComboBox::backgroundColourId, field);
    box->setColour(juce::ComboBox::textColourId, juce::Colours::white);
    box->set_rounded(5.0f, 15);
    box->outline_thickness = 1.0f;
    box->outline_colour = accent;
    box->addItem("Tarnel IO", 1);
    // Selects the entry without sending a change message. Until an entry is selected, the box
    // would have no text to draw.
    box->setSelectedId(1, juce::dontSendNotification);
    box->add_arrow("arrow_svg", 8, 5, 14);
    add(views, std::move(box), 30, 0);
  }
  {
    auto sw = std::make_unique<switch_button_t>("user_latency_switch");
    sw->setSize(125, 37);
    // The same 37 by 21 as the two sync pictures have in the table, so they are not scaled.
    sw->image_width = 37;
    sw->image_height = 21;
    sw->add_state_image(switch_button_t::state_on, "sync_on_svg");
    sw->add_state_image(switch_button_t::state_off, "sync_off_svg");
    // With the switch on, the on picture is the one drawn. The off picture is set as well, so the
    // switch is complete in either state.
    sw->setToggleState(true, juce::dontSendNotification);
    sw->add_label("Auto Latency", juce::Colours::white, juce::Font(11.1f), juce::Justification::left);
    add(views, std::move(sw), 40, 4);
  }
  // One set of readings feeds both the level meter and the wave form. They get plain pointers to
  // it, so it has to outlive the drawing.
  auto meter = std::make_shared<mtr::meter_info_t>();
  // The channels must be made before they are filled in, since the block below reaches channels 0
  // and 1 by index.
  mtr::set_num_channels(*meter, 2);
  {
    // The readings are written under their own mutex. The braces let go of it before the drawing
    // starts, so a view that locks it while painting would not hang.
    std::lock_guard lock(meter->mutex);
    meter->channels[0].level_db = -6.0f;
    meter->channels[0].hold_db = -3.0f;
    meter->channels[0].max_hold_db = -3.0f;
    meter->channels[1].level_db = -20.0f;
    meter->channels[1].hold_db = -12.0f;
    // Above 0 dB on this channel and at -3 on the other, so the meter has one channel that went
    // over and one that did not.
    meter->channels[1].max_hold_db = 1.0f;
    meter->max_sample = 0.6f;
    meter->min_sample = -0.4f;
  }
  {
    auto m = std::make_unique<meter_gui_t>("meter");
    m->setSize(230, 13);
    m->background_colour = juce::Colour(0xff1b1a1a);
    // One colour for all three ranges gives an even bar, with no change of colour along the way.
    m->low_colour = m->mid_colour = m->high_colour = juce::Colour(0xff66a981);
    m->unlit_colour = juce::Colour(0xff303030);
    m->hold_colour = juce::Colour(0xff8e8e8e);
    m->peak_box_size = 6;
    m->peak_box_gap = 2;
    m->peak_clip_colour = juce::Colour(0xffda5c79);
    m->peak_low_colour = juce::Colour(0xff303030);
    m->peak_mid_colour = juce::Colour(0xfffeb686);
    meter_gui_t::mark_t zero;
    zero.colour = juce::Colour(0xffa11447);
    zero.full_line = true;
    m->marks = {zero};
    m->mark_length = 1;
    m->enable_optimized_drawing(true);
    m->meter = meter.get();
    m->live = true;
    add(views, std::move(m), 20, 6);
  }
  {
    auto w = std::make_unique<wave_form_t>();
    w->setSize(465, 100);
    w->background_colour = juce::Colour(0xff1b1a1a);
    w->recorded_colour = juce::Colour(0xffa11447);
    w->idle_colour = juce::Colour(0xfffffab2);
    w->line_colour = juce::Colour(0xffa11447);
    w->set_rounded(8.0f, 15);
    w->enable_optimized_drawing(true);
    w->meter = meter.get();
    w->live = true;
    w->recording = true;
    // As many points as the view is wide, 465. The swing starts at 0.15 and peaks near 0.75, but
    // every ninth point has its wave part cut to 0.4, at most 0.15 + 0.24 = 0.39, which makes the
    // outline ragged.
    for (int i = 0; i < 465; ++i) {
      const float v = 0.15f + 0.6f * std::abs(std::sin(0.07f * float(i))) * (i % 9 == 0 ? 0.4f : 1.0f);
      // The lower side is nine tenths of the upper, so the two halves can be told apart. The third
      // value is 1 up to i = 300 and 0 after it, so both kinds of point are in the picture.
      w->history.push_back({v, -v * 0.9f, i > 300 ? 0.0f : 1.0f});
    }
    add(views, std::move(w), 104, 6);
  }
  lf_tarnel_t lf;
  // Child components look to their parents for a look-and-feel, so setting it on the root reaches
  // the widgets in all rows. It must be set before the snapshot.
  root.setLookAndFeel(&lf);

  const juce::Image image = gui_test::snapshot(root);
  const juce::File out = juce::File(TARNEL_BUILD_DIR).getChildFile("gui").getChildFile("kit_gallery.png");
  ASSERT_TRUE(out.getParentDirectory().createDirectory());
  // A file stream in this library adds to the end of an existing file. Without the delete, a
  // second run would put the new picture behind the old one and readers would go on seeing the
  // old.
  out.deleteFile();
  juce::FileOutputStream stream(out);
  ASSERT_TRUE(stream.openedOk());
  juce::PNGImageFormat png;
  EXPECT_TRUE(png.writeImageToStream(image, stream));
  // lf was declared after root and is destroyed before it, so the root has to let go of it first.
  root.setLookAndFeel(nullptr);
}

}  // namespace

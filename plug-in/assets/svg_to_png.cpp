// tarnel_svg_to_png IN.svg OUT.png: renders one of our drawings at its own size (width and height
// of the SVG) into a PNG file. A build tool: exits non-zero when the drawing does not parse or the
// file cannot be written.
#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: tarnel_svg_to_png IN.svg OUT.png\n");
    return 2;
  }
  juce::ScopedJuceInitialiser_GUI juce_init;
  const juce::File in(juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]));
  const juce::File out(juce::File::getCurrentWorkingDirectory().getChildFile(argv[2]));
  const auto xml = juce::parseXML(in);
  if (xml == nullptr || !xml->hasTagName("svg")) {
    std::fprintf(stderr, "tarnel_svg_to_png: %s is no SVG\n", argv[1]);
    return 1;
  }
  const int w = xml->getIntAttribute("width");
  const int h = xml->getIntAttribute("height");
  auto drawable = juce::Drawable::createFromSVG(*xml);
  if (drawable == nullptr || w <= 0 || h <= 0) {
    std::fprintf(stderr, "tarnel_svg_to_png: %s does not parse\n", argv[1]);
    return 1;
  }
  juce::Image image(juce::Image::ARGB, w, h, true);
  {
    juce::Graphics g(image);
    drawable->drawWithin(g, juce::Rectangle<float>(0.0f, 0.0f, float(w), float(h)), juce::RectanglePlacement::stretchToFit, 1.0f);
  }
  out.deleteFile();
  juce::FileOutputStream stream(out);
  juce::PNGImageFormat png;
  if (!stream.openedOk() || !png.writeImageToStream(image, stream)) {
    std::fprintf(stderr, "tarnel_svg_to_png: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}

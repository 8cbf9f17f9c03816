// editor_shot OUT.png [--fresh]: renders the editor of this build's variant in the README's state,
// without a display, into OUT.png; --fresh renders the editor of a new, started processor without
// devices after its first refresh.
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <memory>
#include <string>

#include "plug-in/engine/startup_services.h"
#include "tests/plug-in/editor/editor_shot_state.h"
#include "tests/temp_home.h"

int main(int argc, char** argv) {
  const bool fresh = argc == 3 && std::string(argv[2]) == "--fresh";
  if (argc != 2 && !fresh) {
    std::fprintf(stderr, "usage: editor_shot OUT.png [--fresh]\n");
    return 2;
  }
  setenv("DISPLAY", ":4999", 1);
  temp_home_t home;
  juce::ScopedJuceInitialiser_GUI gui;
  config_reporter() = [](std::string const&, std::string const&) {};
  editor_shot::write_devices();
  int rc = 1;
  {
    auto p = std::make_unique<plugin_processor_t>();
    if (fresh) {
      // As a host that has started the plug-in: stereo blocks of silence.
      p->prepareToPlay(48000.0, 256);
      juce::AudioBuffer<float> buffer(2, 256);
      juce::MidiBuffer midi;
      for (int n = 0; n < 4; ++n) {
        buffer.clear();
        p->processBlock(buffer, midi);
      }
    } else {
      editor_shot::open_devices(*p, TARNEL_FEEDER_PATH);
    }
    std::unique_ptr<plugin_editor_t> ed(dynamic_cast<plugin_editor_t*>(p->createEditor()));
    if (ed != nullptr) {
      if (fresh) {
        juce::MessageManager::getInstance()->runDispatchLoopUntil(300);  // the editor's first refresh
      } else {
        editor_shot::show_state(*ed, *p);
      }
      const juce::Image image = editor_shot::render(*ed);
      juce::File out = juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]);
      out.deleteFile();
      juce::FileOutputStream stream(out);
      rc = stream.openedOk() && juce::PNGImageFormat().writeImageToStream(image, stream) ? 0 : 1;
      std::printf("%s: %d x %d\n", out.getFullPathName().toRawUTF8(), image.getWidth(), image.getHeight());
    }
    ed.reset();
  }
  return rc;
}

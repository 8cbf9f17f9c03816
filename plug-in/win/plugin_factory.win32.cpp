#include "plug-in/engine/plugin_processor.h"
#include "plug-in/win/product_library.win32.h"

// The host wrapper's factory. The delayed libraries are looked for in the product's folder, named
// before any processor exists.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() {
  product_library_set_sub_folder(L"\\Veltrona\\Tarnel\\");
  return new plugin_processor_t();
}

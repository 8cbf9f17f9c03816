/*
 * Builds a length-prefixed JSON chunk naming the external devices, splices such a chunk into the
 * state a hosted plug-in reports, and answers its transport queries.
 */
#include "plug-in/host/host_state.h"

#include <nlohmann/json.hpp>

std::string host_device_chunk(std::string const& input_device, std::string const& output_device) {
  const nlohmann::json state = {{"ext_input_dev_name", input_device},   {"ext_input_dev_ch_type", "Stereo"},
                      {"ext_input_dev_channels", "Input 1-2"}, {"ext_output_dev_name", output_device},
                      {"ext_output_dev_ch_type", "Stereo"},    {"ext_output_dev_channels", "Output 1-2"}};
  const std::string text = state.dump();
  std::string chunk(8, '\0');
  // Lowest byte first: 300 bytes of text give 0x2C, 0x01, then six zeros.
  for (int i = 0; i < 8; ++i) chunk[static_cast<size_t>(i)] = static_cast<char>((text.size() >> (8 * i)) & 0xFF);
  return chunk + text;
}

// Every false return comes before setStateInformation, so the plug-in then keeps its state; true
// doesn't tell whether it accepted the new one.
bool host_restore_chunk(juce::AudioPluginInstance& plugin, std::string const& chunk) {
  juce::MemoryBlock state;
  plugin.getStateInformation(state);
  auto xml = juce::AudioProcessor::getXmlFromBinary(state.getData(), static_cast<int>(state.getSize()));
  if (xml == nullptr) return false;
  auto* component = xml->getChildByName("IComponent");
  if (component == nullptr) return false;
  juce::MemoryBlock old;
  if (!old.fromBase64Encoding(component->getAllSubText()) || old.getSize() < 8) return false;
  uint64_t length = 0;
  for (int i = 0; i < 8; ++i) length |= static_cast<uint64_t>(static_cast<uint8_t>(old[static_cast<size_t>(i)])) << (8 * i);
  juce::MemoryBlock fresh(chunk.data(), chunk.size());
  // Bytes behind the old chunk move behind the new one: of 150 old bytes with length 100, the 42
  // from offset 108.
  if (8 + length < old.getSize()) fresh.append(static_cast<char const*>(old.getData()) + 8 + length, old.getSize() - 8 - length);
  // Adding text appends a child, so without this the old base64 would stay in front of the new.
  component->deleteAllTextElements();
  component->addTextElement(fresh.toBase64Encoding());
  juce::MemoryBlock next;
  juce::AudioProcessor::copyXmlToBinary(*xml, next);
  plugin.setStateInformation(next.getData(), static_cast<int>(next.getSize()));
  return true;
}

juce::Optional<juce::AudioPlayHead::PositionInfo> host_play_head_t::getPosition() const {
  PositionInfo info;
  info.setIsPlaying(true);
  info.setTimeInSamples(position.load());
  // Position 24000 at 48000 Hz gives 0.5 s.
  info.setTimeInSeconds(static_cast<double>(position.load()) / rate);
  info.setBpm(120.0);
  return info;
}

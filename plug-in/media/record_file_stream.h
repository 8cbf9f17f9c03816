#pragma once
// record_file_stream_t: a recording's file, made by the recorder itself. A name is taken when it
// is any entry of its folder (a link too, dangling or not), and the file is only ever created new,
// never opened through a link: a take is written into a file of its own in the recordings folder
// and nowhere else. Unbuffered: the WAV writer hands it whole blocks.

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>

// Whether anything of that name is in its folder; a link is not followed.
bool record_name_taken(juce::File const& file);

class record_file_stream_t final : public juce::OutputStream {
 public:
  // `file` created new for writing. Null when it could not be: with `taken` set when the name
  // exists (the caller moves on to another), else with the reason in `error`.
  static std::unique_ptr<record_file_stream_t> create(juce::File const& file, bool& taken, juce::String& error);
  ~record_file_stream_t() override;

  void flush() override {}
  bool setPosition(juce::int64 position) override;
  juce::int64 getPosition() override { return m_position; }
  bool write(void const* data, size_t bytes) override;

  // Why the last failed call failed.
  juce::String const& error() const { return m_error; }

 private:
  explicit record_file_stream_t(intptr_t handle) : m_handle(handle) {}

  intptr_t m_handle;
  juce::int64 m_position = 0;
  juce::String m_error;
};

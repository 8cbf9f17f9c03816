/*
 * Turns the JSON text of a devices file into checked device descriptions, and compares two of
 * them. standin_devices_load() reads the file and hands its text to standin_devices_parse(), which
 * calls read_entry() for each array element. The readers below it throw bad_entry_t, caught per
 * element, so one bad entry costs only itself. Failures of the whole file come back as a return
 * value instead.
 */
#include "stand-in/standin_device_desc.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "shared/io/small_file.h"
#include "shared/ipc/ch_flags.h"
#include "shared/ipc/json_text.h"
#include "shared/lgr.h"

namespace {

using json = nlohmann::json;

// A rejected entry: the reason goes into the log line of the entry.
struct bad_entry_t {
  std::string why;
};

int read_int(const json& e, const char* key, int dflt, int lo, int hi) {
  auto it = e.find(key);
  if (it == e.end()) return dflt;
  if (!it->is_number_integer()) throw bad_entry_t{std::string("\"") + key + "\" is not an integer"};
  // Taken as 64 bits so that 4294967298 fails the range check instead of being cut down to 2.
  const int64_t v = it->get<int64_t>();
  if (v < lo || v > hi) throw bad_entry_t{std::string("\"") + key + "\" out of range"};
  return static_cast<int>(v);
}

bool rate_ok(double r) { return std::isfinite(r) && r >= 1000.0 && r <= 768000.0; }

double read_rate(const json& v, const char* key) {
  if (!v.is_number()) throw bad_entry_t{std::string("\"") + key + "\" is not a number"};
  const double r = v.get<double>();
  if (!rate_ok(r)) throw bad_entry_t{std::string("\"") + key + "\" out of range"};
  return r;
}

// Reads an optional list through a set, which sorts it and drops repeats: [96000, 48000, 48000]
// becomes {48000, 96000}. An absent key gives a list of just the current value. The limit of 64
// counts repeats too, and the current value must match an element exactly.
template <typename T, typename F>
std::vector<T> read_list(const json& e, const char* key, T current, F read_one) {
  auto it = e.find(key);
  if (it == e.end()) return {current};
  if (!it->is_array() || it->empty() || it->size() > 64)
    throw bad_entry_t{std::string("\"") + key + "\" is not a list of 1..64 values"};
  std::set<T> values;
  for (const auto& v : *it) values.insert(read_one(v));
  if (!values.count(current)) throw bad_entry_t{std::string("\"") + key + "\" lacks the current value"};
  return {values.begin(), values.end()};
}

standin_device_desc_t read_entry(const json& e) {
  if (!e.is_object()) throw bad_entry_t{"not an object"};
  standin_device_desc_t d;
  auto name = e.find("name");
  if (name == e.end() || !name->is_string()) throw bad_entry_t{"\"name\" is not a string"};
  d.name = name->get<std::string>();
  if (d.name.empty() || d.name.size() > 255) throw bad_entry_t{"\"name\" must have 1..255 bytes"};
  d.inputs = read_int(e, "inputs", 2, 0, standin_channels_max);
  d.outputs = read_int(e, "outputs", 2, 0, standin_channels_max);
  if (auto it = e.find("sample_rate"); it != e.end()) d.sample_rate = read_rate(*it, "sample_rate");
  // The current rate has to be known first, default included: an entry with only "sample_rates":
  // [44100] is rejected, because its rate is still 48000.
  d.sample_rates = read_list<double>(e, "sample_rates", d.sample_rate,
                                     [](const json& v) { return read_rate(v, "sample_rates"); });
  d.buffer_size = read_int(e, "buffer_size", 256, standin_buffer_size_min, standin_buffer_size_max);
  d.buffer_sizes = read_list<int>(e, "buffer_sizes", d.buffer_size, [](const json& v) {
    if (!v.is_number_integer()) throw bad_entry_t{"\"buffer_sizes\" holds a non-integer"};
    const int64_t s = v.get<int64_t>();
    if (s < standin_buffer_size_min || s > standin_buffer_size_max)
      throw bad_entry_t{"\"buffer_sizes\" out of range"};
    return static_cast<int>(s);
  });
  d.input_latency = read_int(e, "input_latency", 0, 0, standin_frames_max);
  d.output_latency = read_int(e, "output_latency", 0, 0, standin_frames_max);
  if (auto it = e.find("mode"); it != e.end()) {
    // A mode that is not a string ends in the same rejection as an unknown word.
    const std::string m = it->is_string() ? it->get<std::string>() : std::string();
    if (m == "loopback") d.mode = standin_mode_e::loopback;
    else if (m == "pattern") d.mode = standin_mode_e::pattern;
    else if (m == "silence") d.mode = standin_mode_e::silence;
    else throw bad_entry_t{"\"mode\" is not \"loopback\", \"pattern\" or \"silence\""};
  }
  // Must follow buffer_size, which is its default: a 512-frame entry without a delay gets 512.
  d.delay = read_int(e, "delay", d.buffer_size, 0, standin_delay_max);
  d.start_failures = read_int(e, "start_failures", 0, 0, 1000);
  return d;
}

}  // namespace

std::vector<standin_device_desc_t> standin_devices_default() {
  standin_device_desc_t a;
  a.name = "Loopback 2x2";
  a.inputs = a.outputs = 2;
  a.sample_rate = 48000.0;
  a.sample_rates = {44100.0, 48000.0, 88200.0, 96000.0};
  a.buffer_size = 256;
  a.buffer_sizes = {64, 128, 256, 512, 1024};
  a.input_latency = a.output_latency = 256;
  a.delay = 512;
  // The copy shares the rate and size lists, so the values set below must be in them; nothing
  // checks these built-in descriptions.
  standin_device_desc_t b = a;
  b.name = "Loopback 8x8";
  b.inputs = b.outputs = 8;
  b.sample_rate = 44100.0;
  b.buffer_size = 512;
  b.input_latency = b.output_latency = 512;
  b.delay = 1024;
  return {a, b};
}

bool standin_devices_parse(std::string_view text, std::vector<standin_device_desc_t>& out) {
  out.clear();
  json doc;
  try {
    doc = ipc::json_parse_text(text);
  } catch (const json::exception&) {
    // Folds a parse exception into the discarded state, so the check below handles both kinds of
    // failure.
    doc = json::value_t::discarded;
  }
  if (doc.is_discarded() || !doc.is_object() || !doc.contains("devices") || !doc["devices"].is_array()) {
    lgr_err(lgr_area_audio, "standin_devices, the devices file is not an object with a \"devices\" array");
    return false;
  }
  std::set<std::string> names;
  size_t index = 0;
  for (const auto& e : doc["devices"]) {
    try {
      standin_device_desc_t d = read_entry(e);
      // The name is claimed only after the entry proved valid, so a bad entry does not block a
      // later good one of the same name.
      if (!names.insert(d.name).second) throw bad_entry_t{"the name is listed already"};
      out.push_back(std::move(d));
    } catch (const bad_entry_t& bad) {
      lgr_err(lgr_area_audio, "standin_devices, device entry %zu skipped: %s", index, bad.why.c_str());
    }
    // Skipped entries count too: the logged index is the zero-based position in the file.
    ++index;
  }
  // Also true when no entry survived. reload() then takes the empty list as valid and drops its
  // devices.
  return true;
}

// Keeps missing apart from invalid because reload() treats them differently: a missing file brings
// the default devices, while an invalid one leaves an already loaded list alone.
standin_load_e standin_devices_load(const std::string& path, std::vector<standin_device_desc_t>& out) {
  out.clear();
  std::string text;
  switch (shared::read_small_file(path, standin_file_size_max, text)) {
    case shared::small_file_e::ok: break;
    case shared::small_file_e::missing: return standin_load_e::missing;
    case shared::small_file_e::unreadable:
      lgr_err(lgr_area_audio, "standin_devices, cannot read %s", path.c_str());
      return standin_load_e::invalid;
    default:
      lgr_err(lgr_area_audio, "standin_devices, %s is not a regular file of at most %zu bytes", path.c_str(),
              standin_file_size_max);
      return standin_load_e::invalid;
  }
  return standin_devices_parse(text, out) ? standin_load_e::ok : standin_load_e::invalid;
}

// A rate going from 48000 to 44100 together with a buffer size from 256 to 512 gives 0x2 | 0x8 =
// 0xA. A result of 0 does not mean equal descriptions: apply_desc() compares them whole to decide
// on a restart, and uses this mask only for the notification.
uint32_t standin_desc_change_mask(const standin_device_desc_t& was, const standin_device_desc_t& now) {
  uint32_t mask = 0;
  if (was.sample_rate != now.sample_rate) mask |= ch_sample_rate;
  if (was.sample_rates != now.sample_rates) mask |= ch_sample_rates;
  if (was.buffer_size != now.buffer_size) mask |= ch_buffer_size;
  if (was.buffer_sizes != now.buffer_sizes) mask |= ch_buffer_sizes;
  if (was.inputs != now.inputs) mask |= ch_num_input_channels;
  if (was.outputs != now.outputs) mask |= ch_num_output_channels;
  return mask;
}

const char* standin_mode_str(standin_mode_e mode) {
  switch (mode) {
    case standin_mode_e::loopback: return "loopback";
    case standin_mode_e::pattern: return "pattern";
    case standin_mode_e::silence: return "silence";
  }
  // Reached only by a value outside the enumerators; without a default case, compilers can warn
  // when a new mode is not handled.
  return "";
}

// The buffer set of a started device over an in-process fake driver: the test plays the driver's
// callback thread by calling the callbacks that createBuffers received.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "feeder/asio/ad_cx.win32.h"
#include "feeder/asio/asio_convert.h"

namespace {

// Stands in for the driver without any thread of its own. It keeps the callback table and owns the
// sample memory, so a test can fire a switch and then look at the raw bytes that came out.
class fake_asio_t final : public IASIO {
 public:
  // These are read when the buffer set is built, so change them before make() runs. frames is
  // reported as the minimum, maximum and preferred size alike, which leaves 64 as the one size on
  // offer by default.
  int32_t inputs = 2, outputs = 2, frames = 64, type = ASIOSTFloat32LSB;
  int create_calls = 0;
  ASIOCallbacks callbacks{};
  // Two blocks per channel, in the order of the buffer infos: block i * 2 is half 0 of channel i,
  // block i * 2 + 1 is half 1.
  std::vector<std::vector<uint8_t>> memory;

  int32_t QueryInterface(const asio_guid_t&, void**) override { return E_NOINTERFACE; }
  uint32_t AddRef() override { return 1; }
  // The count is fixed and nothing is deleted, because the fake is a member of the fixture and not
  // a heap object.
  uint32_t Release() override { return 1; }
  ASIOBool init(void*) override { return 1; }
  void getDriverName(char*) override {}
  int32_t getDriverVersion() override { return 1; }
  void getErrorMessage(char*) override {}
  ASIOError start() override { return ASE_OK; }
  ASIOError stop() override { return ASE_OK; }
  ASIOError getChannels(int32_t* i, int32_t* o) override {
    *i = inputs;
    *o = outputs;
    return ASE_OK;
  }
  ASIOError getLatencies(int32_t* i, int32_t* o) override {
    *i = *o = 0;
    return ASE_OK;
  }
  ASIOError getBufferSize(int32_t* a, int32_t* b, int32_t* c, int32_t* d) override {
    *a = *b = *c = frames;
    *d = 0;
    return ASE_OK;
  }
  ASIOError canSampleRate(ASIOSampleRate) override { return ASE_OK; }
  ASIOError getSampleRate(ASIOSampleRate* r) override {
    *r = 48000;
    return ASE_OK;
  }
  ASIOError setSampleRate(ASIOSampleRate) override { return ASE_OK; }
  ASIOError getClockSources(ASIOClockSource*, int32_t*) override { return -1; }
  ASIOError setClockSource(int32_t) override { return -1; }
  ASIOError getSamplePosition(ASIOSamples*, ASIOTimeStamp*) override { return -1; }
  ASIOError getChannelInfo(ASIOChannelInfo* info) override {
    info->type = type;
    return ASE_OK;
  }
  ASIOError createBuffers(ASIOBufferInfo* infos, int32_t n, int32_t f, ASIOCallbacks* cb) override {
    // Counted before the null check, so a count of zero proves that the driver was not asked at
    // all.
    ++create_calls;
    if (!cb) return -998;
    callbacks = *cb;
    // Eight bytes per frame hold even the widest sample type, a 64-bit float. With 4 channels and
    // 64 frames this makes 8 blocks of 512 bytes. The 0xAB fill lets a test recognise bytes that
    // nobody wrote.
    memory.assign(size_t(n) * 2, std::vector<uint8_t>(size_t(f) * 8, 0xAB));
    for (int32_t i = 0; i < n; ++i) {
      infos[i].buffers[0] = memory[size_t(i) * 2].data();
      infos[i].buffers[1] = memory[size_t(i) * 2 + 1].data();
    }
    return ASE_OK;
  }
  ASIOError disposeBuffers() override { return ASE_OK; }
  ASIOError controlPanel() override { return -1; }
  ASIOError future(int32_t, void*) override { return -1; }
  ASIOError outputReady() override { return -1; }

  // Relies on the infos listing the inputs before the outputs. With 2 inputs, out(1, 0) is block
  // (2 + 1) * 2 + 0 = 6.
  uint8_t* out(int c, int index) { return memory[size_t(inputs + c) * 2 + size_t(index)].data(); }
};

// Fills its outputs with one constant and keeps a copy of the context from the latest call. Tests
// look at the plain values in that copy and only compare its pointers.
struct writer_t : audio_callback_it {
  float value = 0;
  audio_callback_cx_t seen{};
  int calls = 0;
  void process_block(audio_callback_cx_t* cx) override {
    seen = *cx;
    ++calls;
    // With no outputs the loop body does not run, so a null outputs pointer is not followed.
    for (int c = 0; c < cx->num_outputs; ++c)
      for (int k = 0; k < cx->frames; ++k) cx->outputs[c][k] = value;
  }
};

// Builds the device state by hand, already marked as started, so that the buffer set can be tested
// without opening or starting a device.
class asio_buffers : public testing::Test {
 protected:
  // The fake and the device state must be filled in before the buffer set is constructed, because
  // the constructor already calls createBuffers. On return a successful set has left its callbacks
  // in fake.callbacks.
  void make(int32_t inputs, int32_t outputs, int32_t type) {
    fake.inputs = inputs;
    fake.outputs = outputs;
    fake.type = type;
    ad = std::make_shared<ad_cx_t>();
    ad->adm = adm;
    ad->num_input_channels = inputs;
    ad->num_output_channels = outputs;
    // The size is not a parameter: a test that wants another one sets fake.frames before calling
    // make().
    ad->preferred_buffer_size = fake.frames;
    ad->sample_rate = 48000;
    ad->started = true;
    buffers = std::make_shared<asio_buffers_t>(ad, std::make_shared<asio_device_t>(&fake));
    ad->buffers = buffers;
  }
  // Drops both references made by make(), the fixture's and the device's. Some tests call it by
  // hand between rounds and gtest calls it once more at the end, so it must cope with empty
  // pointers and with a test that never called make().
  void TearDown() override {
    buffers.reset();
    if (ad) ad->buffers.reset();
  }
  std::shared_ptr<adm_cx_t> adm = adm_create();
  // Members are destroyed in reverse order, so the fake outlives ad and buffers, which reach it
  // through a raw pointer.
  fake_asio_t fake;
  std::shared_ptr<ad_cx_t> ad;
  std::shared_ptr<asio_buffers_t> buffers;
};

}  // namespace

TEST_F(asio_buffers, without_callbacks_the_outputs_get_silence_in_their_type) {
  for (int32_t type : {ASIOSTInt16LSB, ASIOSTInt24LSB, ASIOSTInt32LSB24, ASIOSTFloat32MSB, ASIOSTFloat64LSB}) {
    make(1, 2, type);
    ASSERT_TRUE(buffers->created());
    fake.callbacks.bufferSwitch(1, 1);
    for (int c = 0; c < 2; ++c) {
      // Starts at 1.0 so that a decoder that writes nothing fails the check below.
      std::vector<float> back(size_t(fake.frames), 1.0f);
      asio_decode_buffer(type, back.data(), fake.out(c, 1), fake.frames);
      for (float v : back) ASSERT_EQ(v, 0.0f) << type;
    }
    EXPECT_EQ(fake.out(0, 0)[0], 0xAB);  // the other half is not touched
    // Lets go of this round's set before the next make() replaces the device state.
    TearDown();
  }
}

TEST_F(asio_buffers, two_callbacks_are_mixed) {
  make(2, 2, ASIOSTFloat32LSB);
  writer_t a, b;
  // 0.25, 0.5 and their sum 0.75 are exact in binary, so the mix can be compared with EXPECT_EQ.
  a.value = 0.25f;
  b.value = 0.5f;
  ad->callbacks = {&a, &b};
  fake.callbacks.bufferSwitch(0, 1);
  float v[2];
  // Takes the first two frames of the second output channel. memcpy avoids reading the byte
  // storage through a float pointer.
  std::memcpy(v, fake.out(1, 0), sizeof v);
  EXPECT_EQ(v[0], 0.75f);
  EXPECT_EQ(v[1], 0.75f);
  EXPECT_EQ(a.seen.num_inputs, 2);
  EXPECT_EQ(a.seen.frames, fake.frames);
  EXPECT_EQ(a.seen.device, ad.get());
}

TEST_F(asio_buffers, a_device_without_outputs_gives_null_outputs) {
  make(2, 0, ASIOSTFloat32LSB);
  writer_t a;
  ad->callbacks = {&a};
  fake.callbacks.bufferSwitch(0, 1);
  EXPECT_EQ(a.calls, 1);
  EXPECT_EQ(a.seen.outputs, nullptr);
  EXPECT_EQ(a.seen.num_outputs, 0);
  EXPECT_NE(a.seen.inputs, nullptr);
}

TEST_F(asio_buffers, time_records) {
  make(1, 1, ASIOSTFloat32LSB);
  writer_t a;
  ad->callbacks = {&a};
  auto zero = [](const audio_time_record_t& r) {
    return r.sample_position == 0 && r.system_time_ns == 0 && r.rate_frames == 0 && r.markers[0] == 0;
  };
  // A plain switch carries no time info, so both records stay zero.
  fake.callbacks.bufferSwitch(0, 1);
  EXPECT_TRUE(zero(a.seen.time[0]) && zero(a.seen.time[1]));
  ASIOTime t{};
  // The system time is filled in below but not flagged as valid, so the next switch must still
  // report zero records.
  t.timeInfo.flags = kSampleRateValid;
  t.timeInfo.sampleRate = 44100;
  t.timeInfo.systemTime = {0, 77};
  fake.callbacks.bufferSwitchTimeInfo(&t, 1, 1);
  EXPECT_TRUE(zero(a.seen.time[0]) && zero(a.seen.time[1]));
  t.timeInfo.flags = kSampleRateValid | kSystemTimeValid;
  fake.callbacks.bufferSwitchTimeInfo(&t, 0, 1);
  EXPECT_EQ(a.seen.time[1].system_time_ns, 77u);
  // 44100 / 100 = 441. The device itself is set to 48000, which would give 480, so the rate must
  // come from the time info.
  EXPECT_EQ(a.seen.time[1].rate_frames, 441u);
  // A null time info is a plain switch.
  a.calls = 0;
  EXPECT_EQ(fake.callbacks.bufferSwitchTimeInfo(nullptr, 1, 1), nullptr);
  EXPECT_EQ(a.calls, 1);
  // The values of the previous switch must not linger in the record.
  EXPECT_TRUE(zero(a.seen.time[0]));
}

TEST_F(asio_buffers, skipped_switches_leave_buffers_and_clock_alone) {
  make(1, 1, ASIOSTFloat32LSB);
  writer_t a;
  a.value = 0.5f;
  ad->callbacks = {&a};
  // A marker value: it stays 5 as long as switches are skipped, and the last, accepted switch has
  // to replace it.
  ad->last_callback_ms = 5;
  ad->reconfig_pending = true;
  fake.callbacks.bufferSwitch(0, 1);
  ad->reconfig_pending = false;
  ad->started = false;
  fake.callbacks.bufferSwitch(0, 1);
  ad->started = true;
  fake.callbacks.bufferSwitch(2, 1);  // no such half
  EXPECT_EQ(a.calls, 0);
  EXPECT_EQ(ad->last_callback_ms.load(), 5);
  EXPECT_EQ(fake.out(0, 0)[0], 0xAB);
  // With all three obstacles gone the same call goes through, which shows that the earlier silence
  // came from the skip conditions.
  fake.callbacks.bufferSwitch(0, 1);
  EXPECT_EQ(a.calls, 1);
  EXPECT_NE(ad->last_callback_ms.load(), 5);
}

TEST_F(asio_buffers, message_table) {
  make(1, 1, ASIOSTFloat32LSB);
  auto msg = fake.callbacks.asioMessage;
  EXPECT_EQ(msg(kAsioSelectorSupported, kAsioLatenciesChanged, nullptr, nullptr), 0);
  // Asking whether a selector is known and sending it are separate things: time code is answered
  // with 1 here and with 0 when sent itself.
  EXPECT_EQ(msg(kAsioSelectorSupported, kAsioSupportsTimeCode, nullptr, nullptr), 1);
  EXPECT_EQ(msg(kAsioSupportsTimeCode, 0, nullptr, nullptr), 0);
  EXPECT_EQ(msg(kAsioSupportsTimeInfo, 0, nullptr, nullptr), 1);
  EXPECT_EQ(msg(kAsioEngineVersion, 0, nullptr, nullptr), 2);
  EXPECT_EQ(msg(kAsioLatenciesChanged, 0, nullptr, nullptr), 0);
  EXPECT_EQ(msg(kAsioOverload, 0, nullptr, nullptr), 1);
  EXPECT_EQ(msg(99, 0, nullptr, nullptr), 0);
}

TEST_F(asio_buffers, sets_out_of_bounds_are_not_created) {
  struct row_t {
    int32_t inputs, outputs, frames;
  };
  // The last row has 258 channels of 32768 frames, 8454144 samples per half. Each of its numbers
  // is below the one refused in another row, yet the set as a whole must be refused.
  for (const row_t& r : {row_t{2, 2, 0}, row_t{2, 2, 40000}, row_t{513, 2, 64}, row_t{2, 513, 64},
                         row_t{256, 2, 32768}}) {
    fake.frames = r.frames;
    fake.create_calls = 0;
    make(r.inputs, r.outputs, ASIOSTFloat32LSB);
    EXPECT_FALSE(buffers->created()) << r.inputs << " " << r.outputs << " " << r.frames;
    // The refusal has to come before the driver is asked for any memory.
    EXPECT_EQ(fake.create_calls, 0);
    TearDown();
  }
  // With every callback set taken the set is not created either.
  struct idle_t : asio_callbacks_cx_it {
    void bufferSwitch(int32_t, ASIOBool) override {}
    void sampleRateDidChange(ASIOSampleRate) override {}
    int32_t asioMessage(int32_t, int32_t, void*, double*) override { return 0; }
    ASIOTime* bufferSwitchTimeInfo(ASIOTime*, int32_t, ASIOBool) override { return nullptr; }
  } idle;
  std::vector<std::unique_ptr<asio_callback_gen_t>> taken;
  // Needs every entry to be free at this point, which is why the rounds above end with TearDown().
  // The owners keep their entries until the test body ends.
  for (int i = 0; i < asio_callback_set_count; ++i) taken.push_back(std::make_unique<asio_callback_gen_t>(&idle));
  // Back to a size that other tests create without trouble, so the lack of a free callback set is
  // the only reason left to refuse.
  fake.frames = 64;
  fake.create_calls = 0;
  make(2, 2, ASIOSTFloat32LSB);
  EXPECT_FALSE(buffers->created());
  EXPECT_EQ(fake.create_calls, 0);
}

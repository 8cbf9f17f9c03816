/*
 * Plays the part of a server's IO engine for a loaded driver. start() registers the client and
 * launches a thread, body() then reads, mixes and writes one buffer per period, and stop() ends
 * the thread before undoing the driver calls in reverse order. Options, tap and mix source are set
 * before the thread exists and only read afterwards. While it runs, the two sides share the stop
 * flag, the cycle counter and the statistics, the last under m_stats_mutex. The harness must
 * outlive this object, since the destructor still calls the driver.
 */
#include "stand-in/audio_server/as_io.h"

#include <sys/resource.h>

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "shared/rt_trace.h"

namespace {
uint64_t mono_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}
// The deadline is absolute, so a sleep cut short by a signal resumes towards the same instant. A
// deadline already past returns at once, which lets late cycles catch up.
void sleep_until(uint64_t ns) {
  timespec ts{time_t(ns / 1000000000ull), long(ns % 1000000000ull)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}
}  // namespace

bool as_io_t::start(const options_t& o, input_tap_t tap, mix_source_t mix) {
  if (running()) return false;
  m_o = o;
  m_tap = std::move(tap);
  m_mix = std::move(mix);
  auto* d = m_h.drv();
  if (!d) return false;
  if (o.rate != 44100.0) {
    // The rate travels as the raw bits of the double inside the pointer argument, which needs
    // 64-bit pointers; nothing is there to be dereferenced.
    uint64_t bits;
    std::memcpy(&bits, &o.rate, 8);
    if (d->PerformDeviceConfigurationChange(m_h.ref(), o.device, 1, reinterpret_cast<void*>(uintptr_t(bits))) != 0)
      return false;
  }
  AudioServerPlugInClientInfo ci{o.client_id, getpid(), 1, nullptr};
  if (d->AddDeviceClient(m_h.ref(), o.device, &ci) != 0) return false;
  if (d->StartIO(m_h.ref(), o.device, o.client_id) != 0) return false;
  m_h.io_started(o.client_id);
  // Cleared before the thread starts; otherwise a start after stop() would see the old flag and
  // run no cycle.
  m_stop = false;
  m_thread = std::thread([this] { body(); });
  return true;
}

void as_io_t::stop() {
  if (!m_thread.joinable()) return;
  m_stop = true;
  // The flag is read only between cycles, so a cycle under way, its sleep included, completes
  // first. After the join no IO call can overlap StopIO.
  m_thread.join();
  auto* d = m_h.drv();
  if (!d) return;
  m_h.io_stopped(m_o.client_id);
  d->StopIO(m_h.ref(), m_o.device, m_o.client_id);
  AudioServerPlugInClientInfo ci{m_o.client_id, getpid(), 1, nullptr};
  d->RemoveDeviceClient(m_h.ref(), m_o.device, &ci);
}

namespace {
// The p99 and the largest of `v` into the stats; left as they are when `v` is empty.
void tail_of(std::vector<double> v, double* p99, double* max) {
  if (v.empty()) return;
  // `v` is a copy, so the caller's samples keep their order. With 150 values the index is 148
  // (148.5 cut), the second largest.
  std::sort(v.begin(), v.end());
  *p99 = v[std::min(v.size() - 1, size_t(double(v.size()) * 0.99))];
  *max = v.back();
}
}  // namespace

as_io_stats_t as_io_t::stats() const {
  // Sorting under the lock can hold up the IO thread's bookkeeping, but that comes after the
  // cycle's end time is taken.
  std::lock_guard lock(m_stats_mutex);
  as_io_stats_t s = m_stats;
  tail_of(m_io_us, &s.p99_io_us, &s.max_io_us);
  s.kept_cycles = m_kept_us.size();
  tail_of(m_kept_us, &s.p99_kept_us, &s.max_kept_us);
  return s;
}

void as_io_t::body() {
  // An exception leaving a thread function would end the process. After a catch the thread stays
  // joinable, so running() remains true until stop().
  try {
    sched_param sp{};
    sp.sched_priority = std::min(sched_get_priority_max(SCHED_FIFO), 70);
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &sp) != 0)
      std::fprintf(stderr, "as_io_t: SCHED_FIFO not permitted, IO thread runs at normal priority\n");
    pthread_setname_np(pthread_self(), "as_io");
    auto* d = m_h.drv();
    auto ref = m_h.ref();
    uint32_t n = m_o.frames;
    // Sized for the larger buffer, so the change at run time needs no allocation.
    const size_t most = std::max(m_o.frames, m_o.change_frames);
    std::vector<float> in(most * 2), out(most * 2);
    FILE* rec = m_o.record_input.empty() ? nullptr : std::fopen(m_o.record_input.c_str(), "wb");
    // Cut to whole nanoseconds: 512 frames at 44100 give 11609977.
    uint64_t period_ns = uint64_t(double(n) * 1e9 / m_o.rate);
    const double ticks_per_frame = 1e9 / m_o.rate;
    Float64 st0 = 0;
    UInt64 anchor = 0, seed = 0;
    d->GetZeroTimeStamp(ref, m_o.device, m_o.client_id, &st0, &anchor, &seed);
    UInt64 last_host = 0;
    const uint64_t t0 = mono_ns();
    {
      std::lock_guard lock(m_stats_mutex);
      // Room for 65536 cycles, about 12.7 minutes at 512 frames and 44100, before an append has to
      // reallocate.
      m_io_us.reserve(1 << 16);
      m_kept_us.reserve(1 << 16);
    }
    uint64_t due = t0, st = 0;
    for (uint64_t k = 0; !m_stop.load(); ++k, due += period_ns, st += n) {
      // Measured on the schedule, not the clock: with 512 frames at 44100 and 0.1 s, cycle 9 (due
      // at 104.5 ms) is the first changed one. `st` and `due` advance by the new size only after
      // that cycle, so sample times stay contiguous.
      if (m_o.change_frames && n != m_o.change_frames && double(due - t0) >= m_o.change_after_s * 1e9) {
        n = m_o.change_frames;
        period_ns = uint64_t(double(n) * 1e9 / m_o.rate);
      }
      sleep_until(due);
      const uint64_t woke = mono_ns();
      rt_trace::record(rt_trace::ev_e::srv_cycle, int64_t(woke - due), int64_t(st));
      Float64 zst = 0;
      UInt64 zht = 0, zseed = 0;
      d->GetZeroTimeStamp(ref, m_o.device, m_o.client_id, &zst, &zht, &zseed);
      const bool backwards = zht < last_host;
      last_host = zht;
      AudioServerPlugInIOCycleInfo info{};
      info.mIOCycleCounter = k;
      info.mNominalIOBufferFrameSize = n;
      info.mInputTime.mSampleTime = double(st);
      info.mOutputTime.mSampleTime = double(st);
      info.mInputTime.mHostTime = info.mOutputTime.mHostTime = anchor + uint64_t(double(st) * ticks_per_frame);
      info.mInputTime.mRateScalar = info.mOutputTime.mRateScalar = 1.0;
      info.mDeviceHostTicksPerFrame = ticks_per_frame;
      uint64_t failures = 0;
      rusage ru_a{}, ru_b{};
      // Taken after the sleep, so waiting for the deadline does not count as blocking. The tap,
      // the recording and the mix source do fall inside the measured span.
      getrusage(RUSAGE_THREAD, &ru_a);
      const uint64_t a = mono_ns();
      d->BeginIOOperation(ref, m_o.device, m_o.client_id, kAudioServerPlugInIOOperationReadInput, n, &info);
      failures += d->DoIOOperation(ref, m_o.device, m_o.input_stream, m_o.client_id,
                                   kAudioServerPlugInIOOperationReadInput, n, &info, in.data(), nullptr) != 0;
      d->EndIOOperation(ref, m_o.device, m_o.client_id, kAudioServerPlugInIOOperationReadInput, n, &info);
      rt_trace::record(rt_trace::ev_e::srv_read_done, int64_t(mono_ns() - woke), int64_t(st));
      if (m_tap) m_tap(st, n, in.data());
      if (rec) std::fwrite(in.data(), sizeof(float), size_t(n) * 2, rec);
      std::fill(out.begin(), out.end(), 0.f);
      if (m_mix) m_mix(st, n, out.data());
      if (m_o.loop)
        for (size_t i = 0; i < size_t(n) * 2; ++i) out[i] += in[i];
      d->BeginIOOperation(ref, m_o.device, m_o.client_id, kAudioServerPlugInIOOperationWriteMix, n, &info);
      failures += d->DoIOOperation(ref, m_o.device, m_o.output_stream, m_o.client_id,
                                   kAudioServerPlugInIOOperationWriteMix, n, &info, out.data(), nullptr) != 0;
      d->EndIOOperation(ref, m_o.device, m_o.client_id, kAudioServerPlugInIOOperationWriteMix, n, &info);
      const uint64_t b = mono_ns();
      getrusage(RUSAGE_THREAD, &ru_b);
      // Both switch counts share one value: 1 voluntary and 2 involuntary give 2001.
      rt_trace::record(rt_trace::ev_e::srv_cycle_end, int64_t(b - woke),
                       int64_t(ru_b.ru_nvcsw - ru_a.ru_nvcsw) + 1000 * int64_t(ru_b.ru_nivcsw - ru_a.ru_nivcsw));
      {
        std::lock_guard lock(m_stats_mutex);
        ++m_stats.io_cycles;
        m_stats.blocked_cycles += ru_b.ru_nvcsw != ru_a.ru_nvcsw;
        m_stats.preempted_cycles += ru_b.ru_nivcsw != ru_a.ru_nivcsw;
        // Late means finishing after the next cycle was due, whether through a late wake-up or
        // slow IO.
        if (b > due + period_ns) ++m_stats.late_cycles;
        m_stats.zts_backwards += backwards;
        m_stats.do_io_failures += failures;
        m_io_us.push_back(double(b - a) / 1000.0);
        if (ru_b.ru_nvcsw == ru_a.ru_nvcsw && ru_b.ru_nivcsw == ru_a.ru_nivcsw) m_kept_us.push_back(double(b - a) / 1000.0);
      }
      // Stored after the statistics, so whoever reads k + 1 here finds cycle k in stats().
      m_cycles.store(k + 1);
    }
    if (rec) std::fclose(rec);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "as_io_t: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "as_io_t: unknown exception\n");
  }
}

#include "plug-in/midi/mc_generator.h"

#include <cmath>
#include <cstdio>
#include <exception>

#include "shared/lgr.h"

double mc_clamp_tempo(double bpm) {
  if (std::isnan(bpm)) return 120.0;
  if (bpm < mc_tempo_min) return mc_tempo_min;
  if (bpm > mc_tempo_max) return mc_tempo_max;
  return bpm;
}

long double mc_tick_seconds(double bpm) { return 60.0L / (static_cast<long double>(bpm) * mc_ticks_per_quarter); }

long double mc_guard_seconds(double bpm) { return mc_tick_seconds(bpm - 0.025) - mc_tick_seconds(bpm); }

namespace {

// Waits until `deadline` on the clock: coarsely to mc_coarse_margin before it, then in halving steps
// down to the guard. Returns false when a stop was requested meanwhile. `lock` holds impl->mutex.
bool mc_wait_for_tick(mc_generator_impl_t* impl, std::unique_lock<std::mutex>& lock, long double deadline,
                      long double guard) {
  mc_time_it& time = *impl->time;
  if (!impl->running) return false;
  long double coarse = deadline - mc_coarse_margin - time.now();
  if (coarse > guard) {
    time.wait(impl->wakeup, lock, coarse);
    if (!impl->running) return false;
  }
  for (;;) {
    long double half = (deadline - time.now()) / 2;
    if (half <= guard) break;
    time.wait(impl->wakeup, lock, half);
    if (!impl->running) return false;
  }
  return true;
}

}  // namespace

void mc_generator_thread(mc_generator_impl_t* impl) {
  try {
    mc_time_it& time = *impl->time;
    long double origin = 0;
    long double tick = 0;
    long double guard = 0;
    long long n = 0;
    for (;;) {
      long double now = time.now();
      bool changed;
      double tempo;
      {
        std::lock_guard<std::mutex> lock(impl->mutex);
        if (!impl->running) return;
        // Taken together with the tempo: a change that arrives after this read stays pending.
        changed = impl->changed;
        impl->changed = false;
        tempo = impl->tempo;
      }
      impl->sink->on_midi_clock_event();
      if (changed) {
        tick = mc_tick_seconds(tempo);
        time.raise_priority(static_cast<double>(tick), mc_computation, mc_constraint);
        guard = mc_guard_seconds(tempo);
        origin = now;
        n = 0;
      }
      ++n;
      long double next = origin + tick * static_cast<long double>(n);
      std::unique_lock<std::mutex> lock(impl->mutex);
      impl->next_tick = next;
      if (!mc_wait_for_tick(impl, lock, next, guard)) return;
    }
  } catch (const std::exception& e) {
    lgr_err(lgr_area_audio, "mc_generator_thread - exception: %s", e.what());
  } catch (...) {
    lgr_err(lgr_area_audio, "mc_generator_thread - unknown exception");
  }
  // Ended by a failure: the next start joins this thread and runs a new one.
  std::lock_guard<std::mutex> lock(impl->mutex);
  impl->running = false;
}

mc_generator_t::mc_generator_t(mc_event_sink_it* sink, double tempo, mc_time_it& time)
    : m_impl(std::make_shared<mc_generator_impl_t>()) {
  m_impl->sink = sink;
  m_impl->tempo = mc_clamp_tempo(tempo);
  m_impl->time = &time;
}

mc_generator_t::~mc_generator_t() { stop(); }

void mc_generator_t::start() {
  std::lock_guard<std::mutex> lock(m_impl->mutex);
  if (m_impl->running) return;
  // Only a thread that has already left its loop can be here: it holds no lock.
  if (m_impl->thread.joinable()) m_impl->thread.join();
  m_impl->running = true;
  m_impl->changed = true;
  m_impl->thread = std::thread(mc_generator_thread, m_impl.get());
}

void mc_generator_t::stop() {
  {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->running = false;
    m_impl->wakeup.notify_all();
  }
  if (m_impl->thread.joinable()) m_impl->thread.join();
}

double mc_generator_t::tempo() const {
  std::lock_guard<std::mutex> lock(m_impl->mutex);
  return m_impl->tempo;
}

bool mc_generator_t::set_tempo(double bpm) {
  double clamped = mc_clamp_tempo(bpm);
  std::lock_guard<std::mutex> lock(m_impl->mutex);
  if (m_impl->tempo == clamped) return false;
  m_impl->tempo = clamped;
  m_impl->changed = true;
  return true;
}

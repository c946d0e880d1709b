#include "app/sampling_loop.h"

#include <chrono>
#include <exception>
#include <optional>
#include <thread>

#include "app/texts.h"
#include "core/errors.h"

namespace app {

namespace {

void fail(const SamplingParts& p, const std::string& error) {
  // The supervision's own failure must not end the thread either.
  try {
    p.on_failure();
  } catch (...) {
  }
  p.publish(nullptr);
  p.post("telemetry_error", std::string(texts::TELEMETRY_LOST));
  p.post("status", std::string(texts::STATUS_RETRY_BEFORE) + error + texts::STATUS_RETRY_AFTER);
  p.sleep(RECONNECT_WAIT_S);
}

}  // namespace

void sim_loop(const SamplingParts& p) {
  // Nothing displayed yet: the first sample is always shown, whatever the
  // monotonic clock's origin.
  std::optional<double> last_display;
  while (p.running->load()) {
    std::unique_ptr<telemetry::Source> src;
    try {
      src = p.open_source();
      p.post("status", std::string(p.mock ? texts::STATUS_MOCK_CONNECTED : texts::STATUS_FSX_CONNECTED));
      while (p.running->load()) {
        telemetry::SamplePtr s = src->read();
        if (!s) throw core::DataError("数据源没有返回样本");
        p.publish(s);
        const double now = p.monotonic();
        if (!last_display || now - *last_display >= DISPLAY_INTERVAL_S) {
          p.post("telemetry", s);
          last_display = now;
        }
        p.on_sample(*s);
        p.sleep(1.0 / POLL_HZ);
      }
    } catch (const std::exception& e) {
      fail(p, e.what());
    } catch (...) {
      fail(p, "未知错误");
    }
    // Closed after the reconnect wait, once per attempt; a source whose
    // creation failed was never stored.
    if (src) {
      try {
        src->close();
      } catch (...) {
      }
    }
  }
}

void sleep_while_running(const std::atomic<bool>& running, double seconds) {
  using namespace std::chrono;
  const auto end = steady_clock::now() + duration_cast<steady_clock::duration>(duration<double>(seconds));
  constexpr auto SLICE = milliseconds(100);
  while (running.load()) {
    const auto now = steady_clock::now();
    if (now >= end) return;
    std::this_thread::sleep_for(std::min<steady_clock::duration>(SLICE, end - now));
  }
}

}  // namespace app

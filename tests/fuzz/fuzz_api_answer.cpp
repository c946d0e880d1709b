// Fuzz target: the race server's answers as the client reads them. The first
// two bytes choose the HTTP status (100 to 599), the rest is the body. Each
// of the three answers either gives its value or fails as a network failure
// or a rejection; the values then go where the client takes them: the login
// answer's greeting name, the event descriptor's line, problem, gate
// configuration and key, the submit answer's verdict text.

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/json.h"
#include "server/api.h"
#include "server/event.h"
#include "server/upload_loop.h"

namespace {

template <typename F>
void guarded(F&& step) {
  try {
    step();
  } catch (const server::NetworkError&) {
  } catch (const server::Rejection&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const long status = 100 + (data[0] * 256 + data[1]) % 500;
  const std::string body(reinterpret_cast<const char*>(data + 2), size - 2);

  guarded([&] {
    const core::Json answer = server::read_login_answer(status, body);
    const core::Json* name = core::member(answer, "display_name");
    if (name != nullptr && name->is_string()) (void)name->get<std::string>();
  });
  guarded([&] {
    const core::Json event = server::read_event_answer(status, body);
    // The event polling shows a descriptor only when it has no problem.
    if (!server::event_problem(event)) (void)server::format_event(event);
    (void)server::gate_config(event);
    (void)server::event_key(event);
  });
  guarded([&] { (void)server::verdict_text(server::read_submit_answer(status, body)); });
  return 0;
}

/*
 * Chooses a prefix, where not monitoring overrides event_present, and a state, where mock
 * overrides ready, joined by the shared separator.
 */
#include "app/status_text.h"

#include "app/texts.h"

namespace app {

std::string composed_status(bool monitoring, bool event_present, bool mock, bool ready) {
  const char* prefix = !monitoring ? texts::PREFIX_VIEWING : event_present ? texts::PREFIX_MONITORING : texts::PREFIX_NO_EVENT;
  const char* state = mock ? texts::STATE_MOCK : ready ? texts::STATE_LIVE : texts::STATE_WAITING;
  return std::string(prefix) + texts::STATUS_SEPARATOR + state;
}

}  // namespace app

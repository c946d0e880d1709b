/*
 * Guards one deque with one mutex: post appends at the tail, and take moves the head out and pops
 * it under the same lock, so concurrent posts and takes never interleave.
 */
#include "app/ui_queue.h"

namespace app {

void UiQueue::post(std::string kind, UiValue value) {
  std::lock_guard lock(mutex_);
  messages_.push_back(UiMessage{std::move(kind), std::move(value)});
}

std::optional<UiMessage> UiQueue::take() {
  std::lock_guard lock(mutex_);
  if (messages_.empty()) return std::nullopt;
  UiMessage m = std::move(messages_.front());
  messages_.pop_front();
  return m;
}

std::size_t UiQueue::size() const {
  std::lock_guard lock(mutex_);
  return messages_.size();
}

}  // namespace app

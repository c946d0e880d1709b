/*
 * Keeps the pending Result records in memory and mirrors them in a queue file. The constructor
 * loads the file with load_pending: a missing file gives an empty queue, and an unreadable one is
 * renamed aside with a log text. Each change saves the whole queue through replace_file_durably
 * and a side file while the lock is held. The log text is worked out under the lock and passed to
 * the callback only after the lock is released. save_failing_ limits failure messages to one per
 * streak.
 */
#include "server/pending_queue.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "core/json_limited.h"
#include "core/json_text.h"
#include "core/paths.h"
#include "server/durable_file.h"

namespace server {

namespace {

std::string utf8_path(const std::filesystem::path& file) {
  const std::u8string text = file.u8string();
  return std::string(text.begin(), text.end());
}

bool only_white_space(const std::string& text) {
  return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

std::string local_stamp(std::time_t now) {
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  char text[32];
  // Every field is zero-padded, giving the 15-character form YYYYMMDD-HHMMSS, which fits the
  // 32-byte buffer.
  std::snprintf(text, sizeof text, "%04d%02d%02d-%02d%02d%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

// Moves an unreadable queue file out of the way of the next save and says
// where it went.
void keep_aside(const std::filesystem::path& file, const LogFn& log) {
  std::error_code error;
  const std::filesystem::path aside = unreadable_aside_path(file, std::time(nullptr));
  std::filesystem::rename(file, aside, error);
  // If the rename fails, the file stays where it was, and the text gives the system's reason
  // instead of a new name.
  std::string text = error ? UNREADABLE_NOT_KEPT_TEXT + utf8_path(file) + "（" + error.message() + "）"
                           : UNREADABLE_KEPT_TEXT + utf8_path(aside);
  if (log) log(std::move(text));
}

}  // namespace

std::string pending_text(const Pending& queue) {
  // The same bytes as core::to_line of the array, without copying the
  // records into one.
  std::string text = "[";
  bool first = true;
  for (const Json& record : queue) {
    // Records are joined with ", " as in to_line, and an empty queue gives "[]".
    if (!first) text += ", ";
    first = false;
    text += core::to_line(record);
  }
  text += ']';
  return text;
}

std::filesystem::path pending_side_file(const std::filesystem::path& file) {
  std::filesystem::path side = file;
  side += ".saving";
  return side;
}

std::filesystem::path unreadable_aside_path(const std::filesystem::path& file, std::time_t now) {
  std::filesystem::path base = file;
  base += ".unreadable-" + local_stamp(now);
  std::filesystem::path candidate = base;
  std::error_code error;
  // symlink_status makes a dangling link count as a taken name. When the base name exists, "-2" is
  // tried first, then "-3" and so on.
  for (int n = 2; std::filesystem::exists(std::filesystem::symlink_status(candidate, error)); ++n) {
    candidate = base;
    candidate += "-" + std::to_string(n);
  }
  return candidate;
}

Pending load_pending(const std::filesystem::path& file, const LogFn& log) {
  std::error_code error;
  // The error-code form keeps a failed status call from throwing. Only not_found means that there
  // is no file; any other outcome goes on to the read.
  const auto status = std::filesystem::status(file, error);
  if (status.type() == std::filesystem::file_type::not_found) return {};

  std::string content;
  bool read = false;
  {
    std::ifstream in(file, std::ios::binary);
    if (in) {
      std::ostringstream buffer;
      buffer << in.rdbuf();
      // Content counts as read only when the stream did not fail and the path is a regular file. A
      // directory or other special file goes aside.
      read = !in.bad() && status.type() == std::filesystem::file_type::regular;
      content = std::move(buffer).str();
    }
  }
  if (read) {
    // An empty file holds no record: nothing to keep.
    if (only_white_space(content)) return {};
    try {
      // The reader rejects text that is not UTF-8 as well as cut-off JSON.
      Json parsed = core::parse_json_limited(content);
      // Valid JSON that is not an array, such as an object, falls through to keep_aside just like
      // a parse failure.
      if (parsed.is_array()) {
        Pending queue;
        for (Json& record : parsed) queue.push_back(std::move(record));
        return queue;
      }
    } catch (const Json::exception&) {
    }
  }
  keep_aside(file, log);
  return {};
}

void save_pending(const Pending& queue, const std::filesystem::path& file) {
  replace_file_durably(file, pending_side_file(file), pending_text(queue));
}

PendingQueue::PendingQueue(LogFn log) : PendingQueue(core::pending_file(), std::move(log)) {}

PendingQueue::PendingQueue(std::filesystem::path file, LogFn log)
    : file_(std::move(file)), log_(std::move(log)), records_(load_pending(file_, log_)) {}

void PendingQueue::append(Json record) {
  std::optional<std::string> text;
  {
    std::lock_guard lock(mutex_);
    records_.push_back(std::move(record));
    // The save runs under the lock so that the file matches the list at this moment. The message
    // is logged only after the lock is released.
    text = save_locked();
  }
  tell(text);
}

std::optional<Json> PendingQueue::head() const {
  std::lock_guard lock(mutex_);
  if (records_.empty()) return std::nullopt;
  // A copy is returned so the caller can use it after the lock is released.
  return records_.front();
}

void PendingQueue::remove_head() {
  std::optional<std::string> text;
  {
    std::lock_guard lock(mutex_);
    // An empty queue is still saved, which rewrites the file as "[]".
    if (!records_.empty()) records_.pop_front();
    text = save_locked();
  }
  tell(text);
}

void PendingQueue::save() {
  std::optional<std::string> text;
  {
    std::lock_guard lock(mutex_);
    text = save_locked();
  }
  tell(text);
}

std::size_t PendingQueue::size() const {
  std::lock_guard lock(mutex_);
  return records_.size();
}

std::vector<Json> PendingQueue::snapshot() const {
  std::lock_guard lock(mutex_);
  return {records_.begin(), records_.end()};
}

// Over a run of saves, fail, fail, succeed gives the failed text, then nothing, then the recovered
// text. A success with no failure before it gives nothing. The failed text includes the
// exception's message.
std::optional<std::string> PendingQueue::save_locked() {
  try {
    save_pending(records_, file_);
  } catch (const std::exception& e) {
    if (save_failing_) return std::nullopt;
    save_failing_ = true;
    return std::string(WRITE_FAILED_TEXT) + e.what() + WRITE_FAILED_TAIL_TEXT;
  }
  if (!save_failing_) return std::nullopt;
  save_failing_ = false;
  return std::string(WRITE_RECOVERED_TEXT);
}

void PendingQueue::tell(const std::optional<std::string>& text) const {
  if (text && log_) log_(*text);
}

}  // namespace server

#pragma once
// The pending results queue: the Result records not yet answered by the
// race server, oldest first, kept in the queue file after every change so
// that they survive network failures, restarts and crashes.
//
// The queue file holds one JSON array in the client's one-line form
// (core::to_line: ", " and ": ", characters outside ASCII as themselves,
// "[]" when empty). A save writes a side file beside it, flushes it to the
// disk and renames it over the queue file, so the file is always either the
// old or the new queue.

#include <ctime>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"

namespace server {

using core::Json;

// Receives a log text for the pilot (no time of day in front). May be called
// on any thread that uses the queue, and by the constructor.
using LogFn = std::function<void(std::string)>;

using Pending = std::deque<Json>;

// The queue file's content for `queue`.
std::string pending_text(const Pending& queue);

// The side file a save writes before renaming it over `file`.
std::filesystem::path pending_side_file(const std::filesystem::path& file);

// The queue read from `file`. A missing file, or one holding nothing but
// white space, is an empty queue without a message. A file that exists but
// is not a JSON array (cut off, not UTF-8, not JSON, another JSON value,
// unreadable) is renamed aside by unreadable_aside_path so that no save
// overwrites it; the queue is then empty and `log` gets one text naming the
// kept file. Never throws for the file's sake.
Pending load_pending(const std::filesystem::path& file, const LogFn& log);

// Writes `queue` to `file` durably (side file, flush, rename). Throws
// std::runtime_error naming the file and the reason when it cannot; `file`
// then still holds its previous content.
void save_pending(const Pending& queue, const std::filesystem::path& file);

// "{file}.unreadable-YYYYMMDD-HHMMSS" in the local time of `now`; when that
// name is taken, "-2", "-3"... is added.
std::filesystem::path unreadable_aside_path(const std::filesystem::path& file, std::time_t now);

// The texts the queue logs.
inline constexpr const char* UNREADABLE_KEPT_TEXT = "队列文件无法读取，已另存为：";
inline constexpr const char* UNREADABLE_NOT_KEPT_TEXT = "队列文件无法读取，也无法另存：";
inline constexpr const char* WRITE_FAILED_TEXT = "成绩队列文件无法写入：";
inline constexpr const char* WRITE_FAILED_TAIL_TEXT = "；成绩保留在内存中，下次保存时重试";
inline constexpr const char* WRITE_RECOVERED_TEXT = "成绩队列文件已重新保存成功";

// The queue with its file under one lock (the queue lock). Every change is
// followed by a save while the lock is still held, so the file always holds
// the list as it was at that moment and two saves never overlap.
//
// Threads: any. The UI thread appends; the upload thread reads the head,
// removes it and saves. No method waits for anything but the lock, and the
// lock is never held while `log` runs.
//
// A save that fails keeps the in-memory queue as the reference: the failure
// is logged once per streak of failed saves, the next save retries and
// writes the whole queue, and a save that succeeds after a streak is logged.
class PendingQueue {
 public:
  // Loads the queue with load_pending. NOTE: `log` may be called during
  // construction (a queue file kept aside), before the caller's log pane
  // exists; the callback must cope with that (buffer the text).
  explicit PendingQueue(LogFn log);  // the file core::pending_file()
  PendingQueue(std::filesystem::path file, LogFn log);

  PendingQueue(const PendingQueue&) = delete;
  PendingQueue& operator=(const PendingQueue&) = delete;

  // Adds `record` at the end and saves.
  void append(Json record);

  // A copy of the oldest record; nullopt when the queue is empty.
  std::optional<Json> head() const;

  // Drops the oldest record (nothing when empty) and saves.
  void remove_head();

  // Saves the queue as it is.
  void save();

  std::size_t size() const;
  std::vector<Json> snapshot() const;
  const std::filesystem::path& file() const { return file_; }

 private:
  // Saves with mutex_ held; returns the text to log, if any.
  std::optional<std::string> save_locked();
  void tell(const std::optional<std::string>& text) const;

  const std::filesystem::path file_;
  const LogFn log_;
  mutable std::mutex mutex_;
  Pending records_;            // guarded by mutex_
  bool save_failing_ = false;  // guarded by mutex_
};

}  // namespace server

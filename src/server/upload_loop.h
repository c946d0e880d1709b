#pragma once
// The 'result' handler's log line and the upload loop that sends the pending
// queue to the race server, one record at a time, oldest first.

#include <atomic>
#include <functional>
#include <optional>
#include <string>

#include "core/json.h"
#include "server/api.h"
#include "server/pending_queue.h"

namespace server {

inline constexpr double UPLOAD_IDLE_WAIT_S = 0.5;   // look again at an empty queue
inline constexpr double UPLOAD_RETRY_WAIT_S = 5.0;  // send the head again after a network failure

// A submission refused with 401 was never judged: the server did not accept
// the login token. The record stays at the head and is sent again after
// UPLOAD_RETRY_WAIT_S, so that it reaches the server after the next login
// instead of being dropped.
inline constexpr long UNAUTHORIZED_STATUS = 401;
inline constexpr const char* TOKEN_REFUSED_PREFIX = "登录已失效，成绩保留在队列中，重新登录后上传：";

// "检测到接地：{fpm} fpm，G {g}，飞行 {s} 秒" for a landing record (an object
// whose `status` is neither "crashed" nor "finished"), each number as
// stored (-152.4, 1.234, 61.0); a missing member reads "?". Nothing for a
// crash or finish record, or for anything that is not an object.
std::optional<std::string> landing_log_line(const Json& record);

// The log text for a submit answer: "重复提交已忽略" when `duplicate` is set;
// else, when `ignored` is set, "计时赛以通过终点为准，本次接地不计分" for
// `mode` "time" and "当前赛事模式不使用这条数据" otherwise; else
// "上传成功：{result}" with `text` when the answer has that key, otherwise
// `score`. A text shows as itself, a number in plain decimal form, other
// values in their JSON form; null or absent shows nothing. An answer that is
// not an object counts as one without members.
std::string verdict_text(const Json& answer);

// Waits the given seconds on the calling thread.
void sleep_seconds(double seconds);

// Body of the upload thread: while `running` is set, sends the queue's head
// with `api.submit`, logs the verdict through `post_log` and removes the
// record; after a rejection logs "服务器拒绝：{error}" and removes it; after
// a network failure logs "网络异常，稍后重传：{error}", waits
// UPLOAD_RETRY_WAIT_S, saves the queue and sends the same head again. An
// empty queue waits UPLOAD_IDLE_WAIT_S. The queue lock is never held during
// an exchange or a wait. `sleep` is the wait (injected by tests). Any other
// error of `submit` counts as a network failure, so the loop never ends by
// an exception of the exchange.
void upload_loop(PendingQueue& queue, Api& api, const std::atomic<bool>& running,
                 std::function<void(std::string)> post_log,
                 std::function<void(double seconds)> sleep = sleep_seconds);

}  // namespace server

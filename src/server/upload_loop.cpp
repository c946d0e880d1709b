#include "server/upload_loop.h"

#include <chrono>
#include <thread>
#include <utility>

#include "core/json_text.h"

namespace server {

namespace {

// A member as the pilot reads it: a text as itself, a number in plain
// decimal form, anything else in its JSON form; null shows nothing.
std::string plain(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return "";
  return core::to_line(value);
}

std::string plain_member(const Json& record, const char* key) {
  const Json* value = core::member(record, key);
  return value == nullptr ? "?" : plain(*value);
}

}  // namespace

std::optional<std::string> landing_log_line(const Json& record) {
  if (!record.is_object()) return std::nullopt;
  const Json* status = core::member(record, "status");
  if (status != nullptr && (*status == "crashed" || *status == "finished")) return std::nullopt;
  return "检测到接地：" + plain_member(record, "touchdown_fpm") + " fpm，G " + plain_member(record, "touchdown_g") +
         "，飞行 " + plain_member(record, "flight_seconds") + " 秒";
}

std::string verdict_text(const Json& answer) {
  if (core::member_set(answer, "duplicate")) return "重复提交已忽略";
  if (core::member_set(answer, "ignored")) {
    const Json* mode = core::member(answer, "mode");
    if (mode != nullptr && *mode == "time") return "计时赛以通过终点为准，本次接地不计分";
    return "当前赛事模式不使用这条数据";
  }
  const Json* result = core::member(answer, "text");
  if (result == nullptr) result = core::member(answer, "score");
  return "上传成功：" + (result == nullptr ? std::string() : plain(*result));
}

void sleep_seconds(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

void upload_loop(PendingQueue& queue, Api& api, const std::atomic<bool>& running,
                 std::function<void(std::string)> post_log, std::function<void(double seconds)> sleep) {
  while (running.load()) {
    // head() takes and releases the queue lock: the exchange and the waits
    // below run without it, so the UI thread can append meanwhile.
    std::optional<Json> record = queue.head();
    if (!record) {
      sleep(UPLOAD_IDLE_WAIT_S);
      continue;
    }
    std::optional<std::string> network_problem;
    try {
      const Json answer = api.submit(*record);
      post_log(verdict_text(answer));
    } catch (const Rejection& e) {
      if (e.status() == UNAUTHORIZED_STATUS) {
        post_log(std::string(TOKEN_REFUSED_PREFIX) + e.what());
        sleep(UPLOAD_RETRY_WAIT_S);
        queue.save();
        continue;
      }
      post_log(std::string("服务器拒绝：") + e.what());
    } catch (const NetworkError& e) {
      network_problem = e.what();
    } catch (const std::exception& e) {
      // Not a verdict: keep the record and try again, as after a network
      // failure, rather than end the thread.
      network_problem = e.what();
    }
    if (network_problem) {
      post_log("网络异常，稍后重传：" + *network_problem);
      sleep(UPLOAD_RETRY_WAIT_S);
      queue.save();
      continue;
    }
    // Only this thread removes records, so the head is still the record
    // that was sent, whatever was appended meanwhile.
    queue.remove_head();
  }
}

}  // namespace server

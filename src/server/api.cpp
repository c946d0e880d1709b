#include "server/api.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <utility>

#include "core/json_limited.h"
#include "core/json_text.h"
#include "core/version.h"
#include "server/machine_identity.h"

namespace server {

namespace {

// An answer larger than this is no answer of the race server; reading on
// would only let a broken or hostile peer fill the memory.
constexpr std::size_t MAX_ANSWER_BYTES = 16u * 1024u * 1024u;

void init_curl_once() {
  // curl_global_init is not thread-safe in every libcurl build; the first
  // call of any thread runs it, the others wait for it.
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      throw NetworkError("HTTP client initialisation failed");
    }
  });
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

struct Receiver {
  std::string body;
  bool too_large = false;
};

size_t receive(char* data, size_t size, size_t count, void* user) {
  auto* receiver = static_cast<Receiver*>(user);
  const size_t n = size * count;
  if (receiver->body.size() + n > MAX_ANSWER_BYTES) {
    receiver->too_large = true;
    return 0;  // makes libcurl end the transfer with a write error
  }
  receiver->body.append(data, n);
  return n;
}

// Ends a transfer once no byte has moved in either direction for the answer
// limit. The clock starts only when the connection is ready (TLS included):
// until then the connect limit applies. libcurl calls this about once a
// second while the line is quiet, so the limit is kept to within a second.
struct Watchdog {
  CURL* easy = nullptr;
  std::chrono::milliseconds limit{};
  std::chrono::steady_clock::time_point last_move{};
  curl_off_t last_total = -1;
  bool expired = false;
};

int watch(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto* dog = static_cast<Watchdog*>(user);
  const auto now = std::chrono::steady_clock::now();
  curl_off_t connected_us = 0;
  if (curl_easy_getinfo(dog->easy, CURLINFO_PRETRANSFER_TIME_T, &connected_us) != CURLE_OK || connected_us == 0) {
    dog->last_move = now;
    return 0;
  }
  const curl_off_t total = dlnow + ulnow;
  if (total != dog->last_total) {
    dog->last_total = total;
    dog->last_move = now;
    return 0;
  }
  if (now - dog->last_move >= dog->limit) {
    dog->expired = true;
    return 1;
  }
  return 0;
}

void add_header(HeaderList& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (grown == nullptr) throw NetworkError("HTTP client out of memory");
  list.release();  // `grown` is the same list with one more line
  list.reset(grown);
}

void set(CURL* easy, CURLoption option, long value) { curl_easy_setopt(easy, option, value); }

std::string strip_trailing_slashes(std::string address) {
  while (!address.empty() && address.back() == '/') address.pop_back();
  return address;
}

Json parse_answer(const std::string& body) {
  try {
    return core::parse_json_limited(body);
  } catch (const Json::exception& e) {
    throw NetworkError(e.what());
  }
}

// The answer's `error` member as a message; `fallback` when the answer has
// none (or holds null there).
std::string error_member(const Json& answer, const std::string& fallback) {
  const Json* error = core::member(answer, "error");
  if (error == nullptr || error->is_null()) return fallback;
  if (error->is_string()) return error->get<std::string>();
  return core::to_line(*error);
}

}  // namespace

Api::Api(std::string server_address) : Api(std::move(server_address), ApiLimits{}) {}

Api::Api(std::string server_address, ApiLimits limits)
    : base_(strip_trailing_slashes(std::move(server_address))), limits_(limits) {}

Api::Answer Api::exchange(const char* path, const std::string* body, bool authorized) const {
  init_curl_once();
  EasyHandle easy(curl_easy_init());
  if (!easy) throw NetworkError("HTTP client could not create a connection handle");
  CURL* h = easy.get();

  const std::string url = base_ + path;
  char error_buffer[CURL_ERROR_SIZE] = {};
  Receiver receiver;
  Watchdog dog;
  dog.easy = h;
  dog.limit = limits_.answer;
  dog.last_move = std::chrono::steady_clock::now();

  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  // Only the two web schemes: an address like file:// or ftp:// is no
  // usable server address.
#if LIBCURL_VERSION_NUM >= 0x075500
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
#else
  set(h, CURLOPT_PROTOCOLS, CURLPROTO_HTTP | CURLPROTO_HTTPS);
#endif
  // Background threads must not get signals from name resolution.
  set(h, CURLOPT_NOSIGNAL, 1L);
  set(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits_.connect.count()));
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, receive);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &receiver);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, watch);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &dog);
  set(h, CURLOPT_NOPROGRESS, 0L);
  const std::string agent = std::string("quorvel/") + core::VERSION;
  curl_easy_setopt(h, CURLOPT_USERAGENT, agent.c_str());

  // Without "Expect:" libcurl waits up to a second for a "100 Continue"
  // before sending a large body (a course finish with its proof).
  HeaderList headers;
  add_header(headers, "Expect:");
  if (body != nullptr) add_header(headers, "Content-Type: application/json");
  if (authorized && token_) add_header(headers, "Authorization: Bearer " + *token_);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  if (body != nullptr) {
    set(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body->data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
  } else {
    set(h, CURLOPT_HTTPGET, 1L);
  }

  const CURLcode code = curl_easy_perform(h);
  if (code != CURLE_OK) {
    if (dog.expired) {
      throw NetworkError("Operation timed out: no answer from the server for " +
                         std::to_string(limits_.answer.count()) + " milliseconds");
    }
    if (receiver.too_large) {
      throw NetworkError("Answer too large: more than " + std::to_string(MAX_ANSWER_BYTES) + " bytes");
    }
    throw NetworkError(error_buffer[0] != '\0' ? std::string(error_buffer) : std::string(curl_easy_strerror(code)));
  }
  Answer answer;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &answer.status);
  answer.body = std::move(receiver.body);
  return answer;
}

Json read_login_answer(long status, const std::string& body) {
  Json parsed = parse_answer(body);
  if (status >= 400) throw Rejection(error_member(parsed, LOGIN_FAILED_TEXT));
  const Json* token = core::member(parsed, "token");
  if (token == nullptr || !token->is_string() || token->get_ref<const std::string&>().empty()) {
    throw Rejection("服务器的登录应答中没有令牌（token），无法登录");
  }
  return parsed;
}

Json read_event_answer(long status, const std::string& body) {
  Json parsed = parse_answer(body);
  if (status >= 400) throw Rejection(error_member(parsed, EVENT_FAILED_TEXT));
  const Json* event = core::member(parsed, "event");
  return event == nullptr ? Json(nullptr) : *event;
}

Json read_submit_answer(long status, const std::string& body) {
  Json parsed = parse_answer(body);
  if (status >= 500) {
    throw NetworkError(error_member(parsed, "服务器内部错误（HTTP " + std::to_string(status) + "）"));
  }
  if (status >= 400) throw Rejection(error_member(parsed, SUBMIT_FAILED_TEXT), status);
  return parsed;
}

Json Api::login(const std::string& username, const std::string& password) {
  Json body = Json::object();
  body["username"] = username;
  body["password"] = password;
  body["machine_id"] = machine_id();
  body["machine_name"] = machine_name();
  body["version"] = core::VERSION;
  const std::string text = core::to_line(body);
  const Answer answer = exchange("/api/login", &text, false);
  Json parsed = read_login_answer(answer.status, answer.body);
  token_ = parsed["token"].get<std::string>();
  return parsed;
}

Json Api::event_info() {
  const Answer answer = exchange("/api/me/event", nullptr, true);
  return read_event_answer(answer.status, answer.body);
}

Json Api::submit(const Json& record) {
  const std::string text = core::to_line(record);
  const Answer answer = exchange("/api/results", &text, true);
  return read_submit_answer(answer.status, answer.body);
}

}  // namespace server

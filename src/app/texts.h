#pragma once
// The client's own texts shown in the window, kept in one place so that the
// window, the loops and the tests use the same characters.

namespace app::texts {

inline constexpr const char* TITLE = "FSX 赛事客户端 · Tindrel";
inline constexpr const char* TITLE_MOCK_SUFFIX = " [模拟模式]";
inline constexpr const char* DEFAULT_SERVER = "http://127.0.0.1:8081";

inline constexpr const char* INITIAL_STATUS = "未登录；正在连接 FSX，可先查看实时数据";
inline constexpr const char* INITIAL_TELEMETRY = "正在等待 FSX / FSUIPC4 连接…";

inline constexpr const char* LABEL_SERVER = "服务器地址";
inline constexpr const char* LABEL_USER = "用户名";
inline constexpr const char* LABEL_PASSWORD = "密码";
inline constexpr const char* BUTTON_LOGIN = "登录并开始监测";
inline constexpr const char* BUTTON_CALIBRATE = "标定门坐标";
inline constexpr const char* GROUP_TELEMETRY = "实时飞行数据（无需登录即可核验）";
inline constexpr const char* EVENT_COLOUR = "#0a5";

// Sampling loop.
inline constexpr const char* STATUS_MOCK_CONNECTED = "已连接模拟数据源";
inline constexpr const char* STATUS_FSX_CONNECTED = "FSUIPC 已连接，正在核验飞行数据…";
inline constexpr const char* TELEMETRY_LOST = "FSX 数据连接已中断，正在重连；当前没有有效实时数据。";
inline constexpr const char* STATUS_RETRY_BEFORE = "未连接到 FSX（";
inline constexpr const char* STATUS_RETRY_AFTER = "），5 秒后重试";

// Composed status.
inline constexpr const char* STATUS_SEPARATOR = " ｜ ";
inline constexpr const char* PREFIX_MONITORING = "已登录监测";
inline constexpr const char* PREFIX_NO_EVENT = "已登录，暂无赛事";
inline constexpr const char* PREFIX_VIEWING = "未登录（仅查看，不上传成绩）";
inline constexpr const char* STATE_MOCK = "模拟模式";
inline constexpr const char* STATE_LIVE = "真实数据正在更新";
inline constexpr const char* STATE_WAITING = "等待 FSX 进入飞行";

// Login, events, calibration.
inline constexpr const char* LOGIN_FAILED_TITLE = "登录失败";
inline constexpr const char* LOGGED_IN = "已登录：";
inline constexpr const char* EVENT_UPDATED = "赛事已更新：";
inline constexpr const char* EVENT_INVALID = "赛事数据无效，已按无赛事处理：";
inline constexpr const char* CALIBRATE_NO_POSITION = "还没有读到 FSX 位置，请先连接游戏";
inline constexpr const char* CALIBRATE_FIRST_BEFORE = "标定点 1：";
inline constexpr const char* CALIBRATE_FIRST_AFTER = "，请移到门的另一端再点一次";
inline constexpr const char* CALIBRATE_DONE = "门坐标（已复制，粘贴到后台）：";

// A UI message whose handling failed (a malformed value).
inline constexpr const char* MESSAGE_FAILED = "界面消息处理失败（";

}  // namespace app::texts

#include "app/app.h"

#include <QApplication>
#include <QClipboard>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>
#include <QVBoxLayout>
#include <cstdio>
#include <cstdlib>

#include "app/texts.h"
#include "core/clock.h"

namespace app {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }
QString q(const char* s) { return QString::fromUtf8(s); }

int zero_width(const QWidget* w) { return w->fontMetrics().horizontalAdvance(QLatin1Char('0')); }

// Wraps `child` in a cell with `pad_y` pixels above and below. An empty
// alignment stretches the child over the cell.
QWidget* cell(QWidget* child, int pad_y, Qt::Alignment align = {}) {
  auto* box = new QWidget;
  auto* layout = new QHBoxLayout(box);
  layout->setContentsMargins(0, pad_y, 0, pad_y);
  layout->setSpacing(0);
  layout->addWidget(child, 0, align);
  return box;
}

// An entry as wide as `chars` digits of its font, frame included.
void set_width_in_chars(QLineEdit* e, int chars) {
  // QLineEdit's own size hint is 17 "x" wide plus its frame and margins;
  // keep that frame and replace the text width.
  const int frame = e->sizeHint().width() - 17 * e->fontMetrics().horizontalAdvance(QLatin1Char('x'));
  e->setFixedWidth(chars * zero_width(e) + frame);
}

}  // namespace

std::string window_title(bool mock) {
  return std::string(texts::TITLE) + (mock ? texts::TITLE_MOCK_SUFFIX : "");
}

std::string server_address_from_env() {
  const char* url = std::getenv("QUORVEL_SERVER_URL");
  return url != nullptr ? std::string(url) : std::string(texts::DEFAULT_SERVER);
}

LogPane::LogPane(QWidget* parent) : QPlainTextEdit(parent) {
  setReadOnly(true);
  setMaximumBlockCount(0);  // no limit: every line stays
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

QSize LogPane::sizeHint() const {
  const int margin = static_cast<int>(document()->documentMargin());
  const int frame = 2 * frameWidth() + 2 * margin;
  return QSize(LOG_WIDTH_CHARS * zero_width(this) + frame, LOG_LINES * fontMetrics().lineSpacing() + frame);
}

App::App(QWidget* root, bool mock) : App(root, [mock] {
    Client::Options o;
    o.mock = mock;
    return o;
  }()) {}

App::App(QWidget* root, Client::Options options) : root_(root) {
  login_error_dialog = [this](const std::string& message) {
    QMessageBox::critical(root_, q(texts::LOGIN_FAILED_TITLE), q(message));
  };
  build(options.mock);
  // The core loads the pending queue and starts the sampling thread; the
  // widgets it reports to exist already.
  client_ = std::make_unique<Client>(*this, std::move(options));
  pump_.setSingleShot(true);
  pump_.setInterval(PUMP_INTERVAL_MS);
  connect(&pump_, &QTimer::timeout, this, &App::drain);
  pump_.start();
}

App::~App() = default;

void App::build(bool mock) {
  root_->setWindowTitle(q(window_title(mock)));
  root_->resize(WINDOW_WIDTH_PX, WINDOW_HEIGHT_PX);
  root_->setMinimumSize(WINDOW_MIN_WIDTH_PX, WINDOW_MIN_HEIGHT_PX);

  auto* outer = new QVBoxLayout(root_);
  outer->setContentsMargins(0, 0, 0, 0);
  content_ = new QWidget(root_);
  outer->addWidget(content_);
  grid_ = new QGridLayout(content_);
  grid_->setContentsMargins(CONTENT_MARGIN_PX, CONTENT_MARGIN_PX, CONTENT_MARGIN_PX, CONTENT_MARGIN_PX);
  grid_->setHorizontalSpacing(0);
  grid_->setVerticalSpacing(0);

  const char* labels[] = {texts::LABEL_SERVER, texts::LABEL_USER, texts::LABEL_PASSWORD};
  QLineEdit** entries[] = {&server_, &user_, &pw_};
  for (int row = 0; row < 3; ++row) {
    grid_->addWidget(cell(new QLabel(q(labels[row])), 3, Qt::AlignLeft | Qt::AlignVCenter), row, 0);
    auto* entry = new QLineEdit;
    set_width_in_chars(entry, ENTRY_WIDTH_CHARS);
    grid_->addWidget(cell(entry, 3, Qt::AlignHCenter | Qt::AlignVCenter), row, 1);
    *entries[row] = entry;
  }
  server_->setText(q(texts::DEFAULT_SERVER));
  pw_->setEchoMode(QLineEdit::Password);
  // Every character shows as "*", whatever the style's own mask character.
  pw_->setStyleSheet("lineedit-password-character: 42");

  btn_ = new QPushButton(q(texts::BUTTON_LOGIN));
  connect(btn_, &QPushButton::clicked, this, &App::start);
  grid_->addWidget(cell(btn_, 8), 3, 0);
  cal_btn_ = new QPushButton(q(texts::BUTTON_CALIBRATE));
  cal_btn_->setEnabled(false);
  connect(cal_btn_, &QPushButton::clicked, this, &App::calibrate);
  grid_->addWidget(cell(cal_btn_, 8, Qt::AlignRight | Qt::AlignVCenter), 3, 1);

  event_ = new QLabel;
  QPalette green = event_->palette();
  green.setColor(QPalette::WindowText, QColor(q(texts::EVENT_COLOUR)));
  event_->setPalette(green);
  event_->setWordWrap(true);
  event_->setMaximumWidth(EVENT_WRAP_PX);
  grid_->addWidget(cell(event_, 0), 4, 0, 1, 2);

  status_ = new QLabel(q(texts::INITIAL_STATUS));
  status_->setWordWrap(false);
  grid_->addWidget(cell(status_, 0, Qt::AlignLeft | Qt::AlignVCenter), 5, 0, 1, 2);

  group_ = new QGroupBox(q(texts::GROUP_TELEMETRY));
  auto* group_layout = new QVBoxLayout(group_);
  group_layout->setContentsMargins(GROUP_MARGIN_PX, GROUP_MARGIN_PX, GROUP_MARGIN_PX, GROUP_MARGIN_PX);
  telemetry_ = new QLabel(q(texts::INITIAL_TELEMETRY));
  telemetry_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  telemetry_->setWordWrap(true);
  telemetry_->setMaximumWidth(TELEMETRY_WRAP_PX);
  // No alignment in the layout: a wrapped label must get its height for the
  // width it is given; its maximum width keeps it at the left.
  group_layout->addWidget(telemetry_);
  grid_->addWidget(cell(group_, 8), 6, 0, 1, 2);

  log_ = new LogPane;
  grid_->addWidget(cell(log_, 6), 7, 0, 1, 2);

  grid_->setColumnStretch(1, 1);
  grid_->setRowStretch(7, 1);
}

std::string App::server_text() const { return server_->text().toStdString(); }
std::string App::user_text() const { return user_->text().toStdString(); }
std::string App::password_text() const { return pw_->text().toStdString(); }
std::string App::event_text() const { return event_->text().toStdString(); }
void App::set_event_text(const std::string& text) { event_->setText(q(text)); }
void App::set_status_text(const std::string& text) { status_->setText(q(text)); }
void App::set_telemetry_text(const std::string& text) { telemetry_->setText(q(text)); }
void App::set_server_text(const std::string& text) { server_->setText(q(text)); }

void App::write(const std::string& message) {
  QTextCursor end(log_->document());
  end.movePosition(QTextCursor::End);
  end.insertText(q(core::local_hms() + " " + message + "\n"));
  log_->verticalScrollBar()->setValue(log_->verticalScrollBar()->maximum());
}

void App::show_logged_in() {
  btn_->setEnabled(false);
  cal_btn_->setEnabled(true);
}

void App::set_clipboard(const std::string& text) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->clear();
  clipboard->setText(q(text));
}

void App::show_login_error(const std::string& message) { login_error_dialog(message); }

void App::drain() {
  const bool first_telemetry = !telemetry_shown_;
  client_->drain();
  if (first_telemetry && telemetry_->text() != q(texts::INITIAL_TELEMETRY)) {
    telemetry_shown_ = true;
    if (std::getenv("QUORVEL_TRACE_STARTUP") != nullptr) {
      std::fprintf(stderr, "first telemetry shown at %.3f\n", core::wall_seconds());
    }
  }
  // Re-armed in every case, also after a message whose handling failed.
  pump_.start();
}

// Errors never leave a button command: the toolkit's main loop must not see
// an exception. The core handles the login's own errors; anything else is
// reported in the log.
void App::start() {
  try {
    client_->start();
  } catch (const std::exception& e) {
    write(e.what());
  }
}

void App::calibrate() {
  try {
    client_->calibrate();
  } catch (const std::exception& e) {
    write(e.what());
  }
}

void schedule_screenshot(QWidget* root) {
  const char* path = std::getenv("QUORVEL_SCREENSHOT");
  if (path == nullptr || *path == '\0') return;
  double after_s = 8.0;
  if (const char* s = std::getenv("QUORVEL_SCREENSHOT_AFTER_S")) after_s = std::atof(s);
  const QString file = QString::fromLocal8Bit(path);
  QTimer::singleShot(static_cast<int>(after_s * 1000), root, [root, file] {
    const bool ok = root->grab().save(file, "PNG");
    std::fprintf(stderr, "%s %s\n", ok ? "screenshot saved:" : "screenshot failed:", file.toLocal8Bit().constData());
  });
}

}  // namespace app

// The baseline of the footprint benchmark: an empty top-level Qt window of
// the client's size, shown, running the main loop until it is killed.

#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget root;
  root.setWindowTitle("empty");
  root.resize(640, 660);
  root.show();
  return app.exec();
}

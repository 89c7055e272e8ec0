// gl_instance_helper USER: behaves like the start of the viewer as far as
// the single instance goes. Prints "handed-over" and exits 0 when another
// instance took the request; otherwise prints "listening", then
// "activated" for each request, and exits after the first one.
#include <QCoreApplication>
#include <cstdio>

#include "platform/single_instance.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 2) return 2;
  gl::platform::TSingleInstance instance(QStringLiteral("TApplication"), QStringLiteral("Gamelore 12.2023"),
                                         QString::fromLocal8Bit(argv[1]));
  if (instance.ActivateRunning()) {
    std::printf("handed-over\n");
    return 0;
  }
  if (instance.Listen() != gl::platform::TSingleInstance::TListenResult::Listening) return 3;
  QObject::connect(&instance, &gl::platform::TSingleInstance::activationRequested, &app, [] {
    std::printf("activated\n");
    std::fflush(stdout);
    QCoreApplication::exit(0);
  });
  std::printf("listening\n");
  std::fflush(stdout);
  return app.exec();
}

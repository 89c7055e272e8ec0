// Single running instance per user. A running instance is recognised by a
// named local socket whose name is derived from a window class, a window
// title and the user name, the way a top-level marker window of that class
// and title identifies the instance on other systems. A second start
// connects, asks the first instance to show itself, and exits.
#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

namespace gl::platform {

class TSingleInstance : public QObject {
  Q_OBJECT

 public:
  // The current user's login name when user is empty.
  TSingleInstance(const QString& windowClass, const QString& title, const QString& user = {}, QObject* parent = nullptr);
  ~TSingleInstance() override;

  // Socket name for (class, title, user): stable, short and free of path
  // characters.
  static QString ServerName(const QString& windowClass, const QString& title, const QString& user);
  const QString& Name() const { return name_; }

  // True when another instance answered and received the activation request.
  bool ActivateRunning(int timeoutMs = 1000);
  enum class TListenResult { Listening, OtherInstance, Failed };
  // Becomes the running instance. OtherInstance when another start took the
  // name in the meantime; Failed when no socket can be made at all.
  TListenResult Listen();

 signals:
  // Another start asked this instance to restore itself or come to the front.
  void activationRequested();

 private:
  void OnNewConnection();

  QString name_;
  QLocalServer* server_ = nullptr;
};

}  // namespace gl::platform

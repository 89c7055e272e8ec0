/*
 * Keeps one instance per user through a named local socket whose name hashes the window class,
 * title and user. The first start listens on that name. A later start connects and writes one
 * activation line, which the listener turns into the activationRequested signal. Listen must have
 * been called for an instance to answer, while ActivateRunning works without it.
 */
#include "platform/single_instance.h"

#include <QCryptographicHash>
#include <QLocalServer>
#include <QLocalSocket>

namespace gl::platform {
namespace {

constexpr char kActivate[] = "activate\n";

QString CurrentUser() {
  QString user = qEnvironmentVariable("USER");
  if (user.isEmpty()) user = qEnvironmentVariable("LOGNAME");
  return user;
}

}  // namespace

TSingleInstance::TSingleInstance(const QString& windowClass, const QString& title, const QString& user, QObject* parent)
    : QObject(parent), name_(ServerName(windowClass, title, user.isEmpty() ? CurrentUser() : user)) {}

TSingleInstance::~TSingleInstance() = default;

QString TSingleInstance::ServerName(const QString& windowClass, const QString& title, const QString& user) {
  QByteArray key = (windowClass + QLatin1Char('\n') + title + QLatin1Char('\n') + user).toUtf8();
  // Only the first 24 hex digits of the SHA-256 digest are kept, so the name is always 33
  // characters with no path separators, however long the title is.
  QByteArray digest = QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(24);
  return QStringLiteral("gamelore-") + QString::fromLatin1(digest);
}

bool TSingleInstance::ActivateRunning(int timeoutMs) {
  QLocalSocket socket;
  socket.connectToServer(name_);
  if (!socket.waitForConnected(timeoutMs)) return false;
  socket.write(kActivate);
  bool sent = socket.waitForBytesWritten(timeoutMs);
  socket.disconnectFromServer();
  if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(timeoutMs);
  return sent;
}

TSingleInstance::TListenResult TSingleInstance::Listen() {
  if (server_) return TListenResult::Listening;
  auto* server = new QLocalServer(this);
  // Limits connections to the socket to the same user.
  server->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server->listen(name_)) {
    // Either another start has just taken the name, or a crashed instance
    // left its socket file behind; only a socket nobody answers on is taken
    // over.
    QLocalSocket probe;
    probe.connectToServer(name_);
    if (probe.waitForConnected(500)) {
      delete server;
      return TListenResult::OtherInstance;
    }
    // Nobody answered within 500 ms, so the name is taken as stale and its socket file is removed
    // before one more try.
    QLocalServer::removeServer(name_);
    if (!server->listen(name_)) {
      delete server;
      return TListenResult::Failed;
    }
  }
  server_ = server;
  connect(server_, &QLocalServer::newConnection, this, &TSingleInstance::OnNewConnection);
  return TListenResult::Listening;
}

void TSingleInstance::OnNewConnection() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
      while (socket->canReadLine()) {
        // Only a whole line equal to the activation text raises the signal; any other line is read
        // and dropped.
        if (socket->readLine() == kActivate) emit activationRequested();
      }
    });
  }
}

}  // namespace gl::platform

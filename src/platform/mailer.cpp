/*
 * Holds a mail request as ordered name/value pairs and runs xdg-email on it as a child process.
 * SendMail waits up to waitMs_ for the program to end and reports its exit status. If the program
 * is still running then, the process object is left to the event loop, which calls released and
 * deletes it when the program finishes.
 */
#include "platform/mailer.h"

#include <QProcess>
#include <QStandardPaths>

namespace gl::platform {

void TMailRequest::Set(const QString& name, const QString& value) {
  // Setting a name that exists replaces its value and keeps its first position.
  for (auto& [n, v] : values_) {
    if (n == name) {
      v = value;
      return;
    }
  }
  values_.emplace_back(name, value);
}

QString TMailRequest::Value(const QString& name) const {
  for (const auto& [n, v] : values_) {
    if (n == name) return v;
  }
  return {};
}

QStringList TMailRequest::Attachments() const {
  QStringList files;
  // Stops at the first empty or missing index, so attachment0 and attachment2 without attachment1
  // give only the first file.
  for (int i = 0;; ++i) {
    QString file = Value(QStringLiteral("attachment") + QString::number(i));
    if (file.isEmpty()) return files;
    files << file;
  }
}

QStringList TXdgEmailMailer::Arguments(const TMailRequest& request) {
  QStringList args;
  const QString subject = request.Value(QStringLiteral("subject"));
  const QString body = request.Value(QStringLiteral("body"));
  if (!subject.isEmpty()) args << QStringLiteral("--subject") << subject;
  if (!body.isEmpty()) args << QStringLiteral("--body") << body;
  for (const QString& file : request.Attachments()) args << QStringLiteral("--attach") << file;
  const QString to = request.Value(QStringLiteral("to"));
  if (!to.isEmpty()) args << QStringLiteral("--to") << to;
  return args;
}

bool TXdgEmailMailer::SendMail(const TMailRequest& request, TReleased released) {
  const QString exe = QStandardPaths::findExecutable(program_);
  if (exe.isEmpty()) return false;
  // It has no parent because it may outlive this call; each path either deletes it or hands it to
  // deleteLater.
  auto* process = new QProcess;
  process->setProgram(exe);
  process->setArguments(Arguments(request));
  process->setProcessChannelMode(QProcess::ForwardedChannels);
  process->start();
  if (!process->waitForStarted()) {
    delete process;
    return false;
  }
  if (process->waitForFinished(waitMs_)) {
    // Only a normal exit with code 0 counts as accepted; a crash or a nonzero code gives false.
    bool ok = process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0;
    delete process;
    return ok;
  }
  // Some mail clients keep xdg-email waiting while their compose window is
  // open; the hand-off has happened, so let it run on. Its end tells that
  // the mail client is done with the files.
  QObject::connect(process, &QProcess::finished, process, [process, released = std::move(released)] {
    if (released) released();
    process->deleteLater();
  });
  return true;
}

}  // namespace gl::platform

// The mail hand-off: a prepared mail (recipient, subject, body, attached
// files) goes to the user's mail client, which shows its compose window.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <utility>
#include <vector>

namespace gl::platform {

// A mail request as name=value lines. Names: "to", "subject", "body" and
// "attachment0", "attachment1", … for attached files, counted from 0 while
// the value is not empty.
class TMailRequest {
 public:
  void Set(const QString& name, const QString& value);
  QString Value(const QString& name) const;  // "" when absent
  QStringList Attachments() const;

 private:
  std::vector<std::pair<QString, QString>> values_;
};

class TMailer {
 public:
  using TReleased = std::function<void()>;

  virtual ~TMailer() = default;
  // True when the mail client accepted the request. `released`, when set,
  // is called later, from the event loop, once the mail client is seen to be
  // done with the request's files: when the hand-off still ran as SendMail
  // returned (a mail client that keeps it waiting while its compose window
  // is open) and has ended now. It is not called when SendMail returns
  // false, nor when the mail client took the request over at once: such a
  // client may read the files whenever the mail is sent.
  virtual bool SendMail(const TMailRequest& request, TReleased released) = 0;
};

// Realisation through xdg-email, started without a shell.
class TXdgEmailMailer : public TMailer {
 public:
  explicit TXdgEmailMailer(QString program = QStringLiteral("xdg-email"), int waitMs = 20000)
      : program_(std::move(program)), waitMs_(waitMs) {}

  // xdg-email's argument list for a request. The recipient goes through
  // --to, which xdg-email percent-encodes, so no recipient text can add
  // options or fields of its own; empty values are left out.
  static QStringList Arguments(const TMailRequest& request);

  bool SendMail(const TMailRequest& request, TReleased released) override;

 private:
  QString program_;
  int waitMs_;
};

}  // namespace gl::platform

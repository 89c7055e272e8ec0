/*
 * Checks the platform layer against real files and processes. It covers settings merged from a
 * defaults file and a user file, cache and config directories taken from the XDG variables, and
 * the mail hand-off through a shell script written into a temporary directory that logs its
 * arguments. It also covers which addresses may be opened, and single-instance handover between
 * runs of the helper program started with QProcess.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include "platform/mailer.h"
#include "platform/settings.h"
#include "platform/shell.h"
#include "platform/single_instance.h"
#include "platform/user_dirs.h"
#include "support/test_support.h"

namespace gl::platform {
namespace {

QString Str(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

// The ASSERT returns only from this helper. The QFile closes when it goes out of scope, so the
// text is on disk before anyone reads it.
void WriteText(const QString& file, const QByteArray& text) {
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(text);
}

TEST(Settings, UserFileOverridesSingleKeysOfTheDefaults) {
  test::TempDir dir;
  const QString defaults = Str(dir.path() / "gamelore.ini");
  const QString user = Str(dir.path() / "user.ini");
  WriteText(defaults,
            "[Publisher]\nWebAddress=www.gamelore.example\nSubmitAddress=submit@gamelore.example\n"
            "RightsLine=\"(c) 2023 Gamelore, all rights reserved\"\n"
            "[Trainers]\nPage1=https://a.example/1\nPage15=https://a.example/15\n"
            "[Database]\nPassword=428190736\n");
  WriteText(user,
            "[Publisher]\nWebAddress=www.mirror.example\n[Database]\nPassword=111222333\n"
            "[Registry]\nLocation=/srv/gamelore/registry.reg\n");
  // Keys in the user file replace only the keys they name; every other key keeps its default.
  // Trainer pages missing from both files stay empty, so Page1 lands at index 0, Page15 at index
  // 14, and Page2 is empty.
  TSettings s = LoadSettings(defaults, user);
  EXPECT_EQ(s.webAddress, "www.mirror.example");
  EXPECT_EQ(s.submitAddress, "submit@gamelore.example");
  EXPECT_EQ(s.rightsLine, "(c) 2023 Gamelore, all rights reserved") << "a quoted value keeps its commas";
  EXPECT_EQ(s.databasePassword, "111222333");
  EXPECT_EQ(s.registryLocation, "/srv/gamelore/registry.reg");
  ASSERT_EQ(s.trainerPages.size(), kTrainerCount);
  EXPECT_EQ(s.trainerPages[0], "https://a.example/1");
  EXPECT_EQ(s.trainerPages[1], "");
  EXPECT_EQ(s.trainerPages[14], "https://a.example/15");
  EXPECT_EQ(s.linkCaptions.size(), kLinkListCount);

  // A missing defaults file and no user file give empty settings rather than an error.
  TSettings none = LoadSettings(Str(dir.path() / "missing.ini"), QString());
  EXPECT_TRUE(none.webAddress.isEmpty());
}

TEST(Settings, ShippedDefaultsAreComplete) {
  TSettings s = LoadSettings(Str(test::SourceDir() / "src/app/gamelore.ini"), QString());
  for (const QString& v : {s.webAddress, s.homePage, s.newVersionPage, s.downloadPage, s.sisterDownloadPage, s.submitAddress,
                           s.newsletterPage, s.forumPage, s.submitLinkPage, s.sister1Name, s.sister1Page, s.sister2Name,
                           s.sister2Page, s.portalName, s.portalPage, s.rightsLine}) {
    EXPECT_FALSE(v.isEmpty());
  }
  for (const QString& v : s.trainerPages) EXPECT_FALSE(v.isEmpty());
  for (const QString& v : s.linkCaptions) EXPECT_FALSE(v.isEmpty());
  EXPECT_EQ(s.databasePassword.size(), 9);
  bool digits = false;
  // The ok flag tells whether the whole password parses as an integer.
  s.databasePassword.toLongLong(&digits);
  EXPECT_TRUE(digits);
}

TEST(UserDirs, FollowTheXdgVariables) {
  qputenv("XDG_CACHE_HOME", "/tmp/xdg-cache");
  qputenv("XDG_CONFIG_HOME", "relative/ignored");
  // An absolute XDG_CACHE_HOME is used with "gamelore" appended. The relative XDG_CONFIG_HOME is
  // ignored, and ~/.config is used instead.
  EXPECT_EQ(UserCacheDir(), "/tmp/xdg-cache/gamelore");
  EXPECT_EQ(UserConfigDir(), QDir::homePath() + "/.config/gamelore");
  qunsetenv("XDG_CACHE_HOME");
  qunsetenv("XDG_CONFIG_HOME");
}

TMailRequest Request() {
  TMailRequest r;
  r.Set("to", "friend@example.org");
  r.Set("subject", "New Cheat from Gamelore");
  r.Set("body", "Hi i found this Cheat\non Gamelore-DataBase 2022");
  r.Set("attachment0", "/tmp/Mr.txt");
  return r;
}

TEST(XdgEmailMailer, PassesTheRequestAsArguments) {
  // The arguments come out in this fixed order, whatever order the keys were set in.
  EXPECT_EQ(TXdgEmailMailer::Arguments(Request()),
            (QStringList{"--subject", "New Cheat from Gamelore", "--body", "Hi i found this Cheat\non Gamelore-DataBase 2022",
                         "--attach", "/tmp/Mr.txt", "--to", "friend@example.org"}));
  TMailRequest sparse;
  sparse.Set("to", "-x?attach=/etc/passwd");
  sparse.Set("attachment1", "/tmp/not-counted.txt");  // counting stops at the first empty index
  // The "to" value stays a single argument after --to, even though it starts with a dash.
  EXPECT_EQ(TXdgEmailMailer::Arguments(sparse), (QStringList{"--to", "-x?attach=/etc/passwd"}));
}

class FakeXdgEmail : public ::testing::Test {
 protected:
  // A stand-in for xdg-email that records its arguments, one per line, and
  // exits with the given code.
  QString Install(int exitCode) {
    const QString script = Str(dir_.path() / "fake-xdg-email");
    // The script writes each argument on its own line to args.txt and exits with the given code.
    // Owner execute permission lets QProcess start it.
    WriteText(script, QStringLiteral("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"%1\"\nexit %2\n")
                          .arg(Str(dir_.path() / "args.txt"))
                          .arg(exitCode)
                          .toUtf8());
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return script;
  }
  QString Args() {
    QFile f(Str(dir_.path() / "args.txt"));
    // Returns an empty string when the script never ran.
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  }
  test::TempDir dir_;
};

// Success is reported only for exit code 0. Both a nonzero exit and a program that cannot be
// started count as failure.
TEST_F(FakeXdgEmail, ReportsWhetherTheMailClientTookTheMail) {
  int released = 0;
  const auto release = [&released] { ++released; };
  TXdgEmailMailer ok(Install(0));
  EXPECT_TRUE(ok.SendMail(Request(), release));
  EXPECT_EQ(Args(), "--subject\nNew Cheat from Gamelore\n--body\nHi i found this Cheat\non Gamelore-DataBase 2022\n"
                    "--attach\n/tmp/Mr.txt\n--to\nfriend@example.org\n");

  TXdgEmailMailer failing(Install(3));
  EXPECT_FALSE(failing.SendMail(Request(), release));

  TXdgEmailMailer missing(Str(dir_.path() / "no-such-program"));
  EXPECT_FALSE(missing.SendMail(Request(), release));

  // Runs any queued events so that a release callback still pending would have run before the
  // count is checked.
  QCoreApplication::processEvents();
  EXPECT_EQ(released, 0) << "a mail client that took the mail over may read the files later";
}

// A hand-off that runs on (the compose window of a mail client that keeps
// xdg-email waiting) releases the files when it ends.
TEST_F(FakeXdgEmail, AHandOffThatRunsOnReleasesTheFilesAtItsEnd) {
  const QString script = Str(dir_.path() / "slow-xdg-email");
  WriteText(script, "#!/bin/sh\nsleep 1\n");
  QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  // The script outlives the 50 passed to the constructor. SendMail still returns true, and the
  // release callback fires once, later, while events are processed for up to 20 seconds.
  TXdgEmailMailer slow(script, 50);
  int released = 0;
  EXPECT_TRUE(slow.SendMail(Request(), [&released] { ++released; }));
  EXPECT_EQ(released, 0);
  QElapsedTimer clock;
  clock.start();
  while (released == 0 && clock.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  EXPECT_EQ(released, 1);
}

TEST(OpenableAddress, OnlyWebAndMailAddresses) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://www.gamelore.example/", "https://www.gamelore.example/"},
      {"HTTP://www.gamelore.example/a b", "http://www.gamelore.example/a%20b"},
      {"  www.gamelore.example  ", "http://www.gamelore.example"},
      {"www.gamelore.example/trainer/?x=1", "http://www.gamelore.example/trainer/?x=1"},
      {"mailto:submit@gamelore.example?subject=Submit a Hint", "mailto:submit@gamelore.example?subject=Submit%20a%20Hint"},
      {"mailto:?subject=", "mailto:?subject="},
      {"/etc/passwd", nullptr},
      {"file:///etc/passwd", nullptr},
      {"javascript:alert(1)", nullptr},
      {"JavaScript:alert(1)", nullptr},
      {"ftp://files.example/x", nullptr},
      {"data:text/html,<b>x</b>", nullptr},
      {"C:\\Windows\\notepad.exe", nullptr},
      {"../etc/passwd", nullptr},
      {"~/notes", nullptr},
      {"etc/passwd", nullptr},
      {"https:///etc/passwd", nullptr},
      {"http:evil", nullptr},
      {"", nullptr},
  };
  for (const auto& [target, opened] : cases) {
    const std::optional<QUrl> url = OpenableAddress(QString::fromUtf8(target));
    if (opened) {
      ASSERT_TRUE(url) << target;
      EXPECT_EQ(url->toString(QUrl::FullyEncoded), QString::fromUtf8(opened)) << target;
    } else {
      EXPECT_FALSE(url) << target << " -> " << (url ? url->toString().toStdString() : "");
    }
  }
  TDesktopShell shell;
  // A plain file path is refused too when it goes through the shell.
  EXPECT_FALSE(shell.Open("/etc/passwd")) << "refused before the desktop is asked";
}

TEST(SingleInstance, NameDependsOnClassTitleAndUser) {
  // The name must be the same for the same inputs, differ when the user or the title changes,
  // carry the fixed prefix, and contain no slash.
  const QString a = TSingleInstance::ServerName("TApplication", "Gamelore 12.2023", "alice");
  EXPECT_EQ(a, TSingleInstance::ServerName("TApplication", "Gamelore 12.2023", "alice"));
  EXPECT_NE(a, TSingleInstance::ServerName("TApplication", "Gamelore 12.2023", "bob"));
  EXPECT_NE(a, TSingleInstance::ServerName("TApplication", "Gamelore 11.2023", "alice"));
  EXPECT_TRUE(a.startsWith("gamelore-"));
  EXPECT_FALSE(a.contains('/'));
}

TEST(SingleInstance, SecondStartHandsOverToTheRunningOne) {
  // The process id in the user name keeps parallel test runs from sharing a server.
  const QString user = QStringLiteral("gl-test-%1").arg(QCoreApplication::applicationPid());
  QProcess first;
  first.start(GL_INSTANCE_HELPER, {user});
  ASSERT_TRUE(first.waitForReadyRead(20000));
  ASSERT_EQ(first.readLine().trimmed(), "listening");

  QProcess second;
  second.start(GL_INSTANCE_HELPER, {user});
  // The second run ends on its own after handing the request over.
  ASSERT_TRUE(second.waitForFinished(20000));
  EXPECT_EQ(second.exitCode(), 0);
  EXPECT_EQ(second.readAllStandardOutput().trimmed(), "handed-over");

  // The first run exits after its first activation, so its whole output is that single line.
  ASSERT_TRUE(first.waitForFinished(20000));
  EXPECT_EQ(first.readAllStandardOutput().trimmed(), "activated");

  // With the first gone, the next start runs as the only instance again.
  QProcess third;
  third.start(GL_INSTANCE_HELPER, {user});
  ASSERT_TRUE(third.waitForReadyRead(20000));
  EXPECT_EQ(third.readLine().trimmed(), "listening");
  // The third run would wait forever for a request, so it is killed.
  third.kill();
  third.waitForFinished();
}

}  // namespace
}  // namespace gl::platform

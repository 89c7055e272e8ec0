#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>

#include "platform/mailer.h"
#include "platform/settings.h"
#include "platform/single_instance.h"
#include "platform/user_dirs.h"
#include "support/test_support.h"

namespace gl::platform {
namespace {

QString Str(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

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
  s.databasePassword.toLongLong(&digits);
  EXPECT_TRUE(digits);
}

TEST(UserDirs, FollowTheXdgVariables) {
  qputenv("XDG_CACHE_HOME", "/tmp/xdg-cache");
  qputenv("XDG_CONFIG_HOME", "relative/ignored");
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
  EXPECT_EQ(TXdgEmailMailer::Arguments(Request()),
            (QStringList{"--subject", "New Cheat from Gamelore", "--body", "Hi i found this Cheat\non Gamelore-DataBase 2022",
                         "--attach", "/tmp/Mr.txt", "--to", "friend@example.org"}));
  TMailRequest sparse;
  sparse.Set("to", "-x?attach=/etc/passwd");
  sparse.Set("attachment1", "/tmp/not-counted.txt");  // counting stops at the first empty index
  EXPECT_EQ(TXdgEmailMailer::Arguments(sparse), (QStringList{"--to", "-x?attach=/etc/passwd"}));
}

class FakeXdgEmail : public ::testing::Test {
 protected:
  // A stand-in for xdg-email that records its arguments, one per line, and
  // exits with the given code.
  QString Install(int exitCode) {
    const QString script = Str(dir_.path() / "fake-xdg-email");
    WriteText(script, QStringLiteral("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"%1\"\nexit %2\n")
                          .arg(Str(dir_.path() / "args.txt"))
                          .arg(exitCode)
                          .toUtf8());
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return script;
  }
  QString Args() {
    QFile f(Str(dir_.path() / "args.txt"));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  }
  test::TempDir dir_;
};

TEST_F(FakeXdgEmail, ReportsWhetherTheMailClientTookTheMail) {
  TXdgEmailMailer ok(Install(0));
  EXPECT_TRUE(ok.SendMail(Request()));
  EXPECT_EQ(Args(), "--subject\nNew Cheat from Gamelore\n--body\nHi i found this Cheat\non Gamelore-DataBase 2022\n"
                    "--attach\n/tmp/Mr.txt\n--to\nfriend@example.org\n");

  TXdgEmailMailer failing(Install(3));
  EXPECT_FALSE(failing.SendMail(Request()));

  TXdgEmailMailer missing(Str(dir_.path() / "no-such-program"));
  EXPECT_FALSE(missing.SendMail(Request()));
}

TEST(SingleInstance, NameDependsOnClassTitleAndUser) {
  const QString a = TSingleInstance::ServerName("TApplication", "Gamelore 12.2023", "alice");
  EXPECT_EQ(a, TSingleInstance::ServerName("TApplication", "Gamelore 12.2023", "alice"));
  EXPECT_NE(a, TSingleInstance::ServerName("TApplication", "Gamelore 12.2023", "bob"));
  EXPECT_NE(a, TSingleInstance::ServerName("TApplication", "Gamelore 11.2023", "alice"));
  EXPECT_TRUE(a.startsWith("gamelore-"));
  EXPECT_FALSE(a.contains('/'));
}

TEST(SingleInstance, SecondStartHandsOverToTheRunningOne) {
  const QString user = QStringLiteral("gl-test-%1").arg(QCoreApplication::applicationPid());
  QProcess first;
  first.start(GL_INSTANCE_HELPER, {user});
  ASSERT_TRUE(first.waitForReadyRead(20000));
  ASSERT_EQ(first.readLine().trimmed(), "listening");

  QProcess second;
  second.start(GL_INSTANCE_HELPER, {user});
  ASSERT_TRUE(second.waitForFinished(20000));
  EXPECT_EQ(second.exitCode(), 0);
  EXPECT_EQ(second.readAllStandardOutput().trimmed(), "handed-over");

  ASSERT_TRUE(first.waitForFinished(20000));
  EXPECT_EQ(first.readAllStandardOutput().trimmed(), "activated");

  // With the first gone, the next start runs as the only instance again.
  QProcess third;
  third.start(GL_INSTANCE_HELPER, {user});
  ASSERT_TRUE(third.waitForReadyRead(20000));
  EXPECT_EQ(third.readLine().trimmed(), "listening");
  third.kill();
  third.waitForFinished();
}

}  // namespace
}  // namespace gl::platform

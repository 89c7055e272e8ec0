/*
 * Loads the program settings from up to two INI files, with the user file overriding the defaults
 * beside the program one key at a time. A local layered reader keeps one QSettings per existing
 * file, in priority order, and answers each key from the first layer that holds it. LoadSettings
 * maps fixed INI keys onto the fields of TSettings, and numbered keys become lists.
 */
#include "platform/settings.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSettings>
#include <memory>

#include "platform/user_dirs.h"

namespace gl::platform {
namespace {

class TLayeredIni {
 public:
  TLayeredIni(const QString& defaultsFile, const QString& userFile) {
    // Pushing the user file first puts it ahead in the search order. Absent or unnamed files add
    // no layer, so with neither file every key reads empty.
    for (const QString& f : {userFile, defaultsFile}) {
      if (!f.isEmpty() && QFileInfo::exists(f)) layers_.push_back(std::make_unique<QSettings>(f, QSettings::IniFormat));
    }
  }

  QString Text(const QString& key) const {
    for (const auto& s : layers_) {
      if (!s->contains(key)) continue;
      QVariant v = s->value(key);
      // An unquoted value with commas reads as a list; the text is meant.
      if (v.typeId() == QMetaType::QStringList) return v.toStringList().join(QLatin1Char(','));
      return v.toString();
    }
    return {};
  }

  // Keys run from 1 to count, so prefix "Trainers/Page" with count 3 reads Page1, Page2 and Page3.
  // A missing key still adds an empty entry, which keeps each entry at its button's position.
  QStringList Numbered(const QString& prefix, int count) const {
    QStringList out;
    for (int i = 1; i <= count; ++i) out << Text(prefix + QString::number(i));
    return out;
  }

 private:
  std::vector<std::unique_ptr<QSettings>> layers_;  // highest priority first
};

}  // namespace

TSettings LoadSettings(const QString& defaultsFile, const QString& userFile) {
  TLayeredIni ini(defaultsFile, userFile);
  TSettings s;
  s.webAddress = ini.Text("Publisher/WebAddress");
  s.homePage = ini.Text("Publisher/HomePage");
  s.newVersionPage = ini.Text("Publisher/NewVersionPage");
  s.downloadPage = ini.Text("Publisher/DownloadPage");
  s.sisterDownloadPage = ini.Text("Publisher/SisterDownloadPage");
  s.submitAddress = ini.Text("Publisher/SubmitAddress");
  s.newsletterPage = ini.Text("Publisher/NewsletterPage");
  s.forumPage = ini.Text("Publisher/ForumPage");
  s.submitLinkPage = ini.Text("Publisher/SubmitLinkPage");
  s.rightsLine = ini.Text("Publisher/RightsLine");
  s.sister1Name = ini.Text("Network/Sister1Name");
  s.sister1Page = ini.Text("Network/Sister1Page");
  s.sister2Name = ini.Text("Network/Sister2Name");
  s.sister2Page = ini.Text("Network/Sister2Page");
  s.portalName = ini.Text("Network/PortalName");
  s.portalPage = ini.Text("Network/PortalPage");
  s.trainerPages = ini.Numbered("Trainers/Page", kTrainerCount);
  s.linkCaptions = ini.Numbered("LinkList/Caption", kLinkListCount);
  s.databasePassword = ini.Text("Database/Password");
  s.registryLocation = ini.Text("Registry/Location");
  return s;
}

QString DefaultSettingsFile() { return QCoreApplication::applicationDirPath() + QStringLiteral("/gamelore.ini"); }

QString UserSettingsFile() { return UserConfigDir() + QStringLiteral("/gamelore.ini"); }

TSettings LoadSettings() { return LoadSettings(DefaultSettingsFile(), UserSettingsFile()); }

}  // namespace gl::platform

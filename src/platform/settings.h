// The program's settings: the publisher's addresses, link captions and the
// database password. Defaults ship as "gamelore.ini" beside the program; a
// file of the same name in the user's config folder overrides single keys.
// The program only reads them. Values containing commas are written in
// double quotes, as the INI format of QSettings asks.
#pragma once

#include <QString>
#include <QStringList>

namespace gl::platform {

// Number of trainer buttons on the links page and of link-list buttons.
inline constexpr int kTrainerCount = 15;
inline constexpr int kLinkListCount = 11;

struct TSettings {
  QString webAddress;          // shown in window frames and text footers
  QString homePage;            // the publisher's home page
  QString newVersionPage;      // download page of the newest database product
  QString downloadPage;        // the database product's download page
  QString sisterDownloadPage;  // the same download page on a sister site
  QString submitAddress;       // mail address for submitted material
  QString newsletterPage;
  QString forumPage;
  QString submitLinkPage;
  QString sister1Name, sister1Page;
  QString sister2Name, sister2Page;
  QString portalName, portalPage;  // download portal and the page there
  QStringList trainerPages;        // kTrainerCount entries, in button order
  QStringList linkCaptions;        // kLinkListCount entries, in button order
  QString rightsLine;
  QString databasePassword;        // nine digits, opens the installed databases
  // Where the installed databases register: a hive file or a Wine prefix
  // (platform::RegistryLocation; "" for the default).
  QString registryLocation;
};

// Reads the defaults file, then lets the user file override key by key.
// Missing files and keys leave the value empty.
TSettings LoadSettings(const QString& defaultsFile, const QString& userFile);

// "gamelore.ini" beside the running program.
QString DefaultSettingsFile();
// "gamelore.ini" in the user's config folder.
QString UserSettingsFile();

// Both of the above.
TSettings LoadSettings();

}  // namespace gl::platform

// Addresses of the settings that are no web or mail addresses: the buttons
// open nothing and say so.
#include <gtest/gtest.h>

#include <QAbstractButton>

#include "app/app_fixture.h"
#include "app/controls.h"
#include "app/main_form.h"
#include "app/splash_form.h"

namespace gl::app {
namespace {

using test::Click;

TEST(Addresses, OnlyWebAndMailAddressesAreOpenedTheOthersAreReported) {
  test::TIssueTables tables;
  test::TTestServices t;
  auto& s = t.services.settings;
  s.homePage = "/etc/passwd";
  s.forumPage = "javascript:alert(document.cookie)";
  s.newVersionPage = "file:///etc/passwd";
  s.portalPage = "https://www.filemeadow.example/gamelore/";
  TForm1 form(t.services);
  TForm4 splash(t.services, form);

  const std::pair<QWidget*, const char*> refused[] = {
      {&form, "GlyphButton29"}, {&form, "GlyphButton34"}, {&splash, "GlyphButton2"}};
  for (const auto& [window, button] : refused) {
    SCOPED_TRACE(button);
    t.dialogs.messages.clear();
    Click(*window, button);
    ASSERT_EQ(t.dialogs.messages.size(), 1u);
    EXPECT_EQ(t.dialogs.messages[0].icon, QMessageBox::Warning);
    EXPECT_EQ(t.dialogs.messages[0].caption, "Gamelore 12.2023");
    EXPECT_TRUE(t.dialogs.messages[0].text.contains("http, https")) << t.dialogs.messages[0].text.toStdString();
  }
  EXPECT_TRUE(t.dialogs.messages[0].text.contains("\"file:///etc/passwd\""));
  EXPECT_TRUE(t.shell.opened.isEmpty());

  t.dialogs.messages.clear();
  Click(form, "GlyphButton19");
  EXPECT_EQ(t.shell.opened, QStringList{s.portalPage});
  EXPECT_TRUE(t.dialogs.messages.empty());
}

}  // namespace
}  // namespace gl::app

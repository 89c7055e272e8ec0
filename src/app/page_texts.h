// Longer texts of the main window's pages, supplied with the issue.
#pragma once

#include <QString>

namespace gl::app {

QString UpdateMemoText();
QString SubmitInvitationText();
QString NewsletterText();
QString ForumText();
QString ProductText();

}  // namespace gl::app

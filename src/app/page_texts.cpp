/*
 * Supplies the fixed English texts of the viewer's pages, one function per text. Each returns a
 * QString built with QStringLiteral, so the characters sit in static read-only data and a call
 * makes no runtime copy of them.
 */
#include "app/page_texts.h"

namespace gl::app {

// Adjacent literals join into one string at compile time. The "\n\n" leaves a blank line between
// the two paragraphs, and none of these texts ends with a newline.
QString UpdateMemoText() {
  return QStringLiteral(
      "To transfer this monthly issue into your own cheat database, one of the "
      "Gamelore-DataBase editions 2004 to 2022, or the new Gamelore-DataBase 2023, "
      "must be installed on this computer.\n\n"
      "The update adds every new PC cheat, walkthrough and console cheat of the "
      "issue and brings older entries up to date. Entries you already have stay "
      "as they are.");
}

// The questions form the first paragraph and the instructions the second, split by the blank line.
QString SubmitInvitationText() {
  return QStringLiteral(
      "Found a code that works? Finished a game and wrote down how? Know a trick "
      "nobody else knows?\n\n"
      "Send it to us! Pick what you would like to submit, press Submit and your "
      "mail program opens a new message for the Gamelore team. Every cheat, hint "
      "and solution is checked by our editors, and the best ones appear in the "
      "next issue, with your name if you like.");
}

// Has no line breaks, so how it wraps is left to whatever displays it.
QString NewsletterText() {
  return QStringLiteral(
      "Once a month: the newest cheats, trainers and walkthroughs, straight to "
      "your inbox. Free, and you can unsubscribe at any time.");
}

QString ForumText() {
  return QStringLiteral(
      "Stuck in a level? Ask thousands of players in the Gamelore forum, share "
      "your own tips and discuss the latest games.");
}

// Laid out as plain text with explicit breaks. The row of 22 equals signs matches the 22-character
// title, and list items start with two spaces and a dash, so the underline only lines up in a
// fixed-width font.
QString ProductText() {
  return QStringLiteral(
      "Gamelore-DataBase 2023\n"
      "======================\n\n"
      "The yearly edition of the Gamelore cheat database: every cheat, hint, "
      "trainer note and walkthrough of the past years in one program, searchable "
      "by title in a moment.\n\n"
      "Systems covered\n"
      "  - PC\n"
      "  - Playstation 2, 3, 4 and 5, PSP and PS Vita\n"
      "  - Xbox, Xbox 360, Xbox One and Series X\n"
      "  - Nintendo Switch, Wii, Wii U, GameCube, DS and 3DS\n"
      "  - Game Boy and the classic consoles\n\n"
      "New in this edition\n"
      "  - more than 4,000 new cheats and 300 new walkthroughs\n"
      "  - monthly issues merge into your database with one button\n"
      "  - print, save and send any cheat to a friend\n"
      "  - faster search while you type\n\n"
      "Release date\n"
      "  December 2023\n\n"
      "Runs on\n"
      "  Windows 7, 8, 8.1, 10 and 11, and on Linux through this viewer.\n\n"
      "The Gamelore-DataBase is free software: download it from our site and "
      "keep it current with every monthly issue.");
}

}  // namespace gl::app

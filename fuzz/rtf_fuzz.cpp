// Fuzz target of the RTF reader: any bytes load into a document, give the
// document's text as plain text, and the document written back loads again.
#include <QGuiApplication>
#include <QTextDocument>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/rtf/rtf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static QGuiApplication* app = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "fuzz_rtf";
    static char* argv[] = {name, nullptr};
    return new QGuiApplication(argc, argv);
  }();
  (void)app;
  QTextDocument doc;
  const std::string rtf(reinterpret_cast<const char*>(data), size);
  gl::app::LoadRtf(doc, rtf);
  // The plain text the search indexes is the text the document shows.
  if (gl::app::RtfToPlainText(rtf) != doc.toPlainText()) std::abort();
  const std::string again = gl::app::DocumentToRtf(doc);
  QTextDocument doc2;
  gl::app::LoadRtf(doc2, again);
  if (doc2.toPlainText() != doc.toPlainText()) std::abort();
  return 0;
}

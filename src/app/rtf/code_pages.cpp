/*
 * Maps RTF code page and charset numbers to 256-entry byte-to-UTF-16 tables. Code page 1252 comes
 * from the program's own table, and other listed single-byte pages are converted byte by byte
 * through ICU. CodePageTable builds each table once under a mutex and hands out pointers into a
 * cache that is never cleared.
 */
#include "app/rtf/code_pages.h"

#include <unicode/ucnv.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "dataset/cp1252.h"

namespace gl::app::rtf {
namespace {

// ICU's name for a Windows code page. Only known single-byte code pages are
// accepted, which also bounds the cache below whatever numbers a document
// names.
std::string IcuName(int cp) {
  if ((cp >= 1250 && cp <= 1258) || cp == 874) return "windows-" + std::to_string(cp);
  switch (cp) {
    case 437: case 737: case 775: case 850: case 852: case 855: case 857:
    case 860: case 861: case 862: case 863: case 864: case 865: case 866: case 869:
      return "ibm-" + std::to_string(cp);
    case 10000: return "macintosh";
    case 20866: return "KOI8-R";
    case 21866: return "KOI8-U";
    default: break;
  }
  // ISO pages are numbered from 28590, so 28595 gives "ISO-8859-5".
  if ((cp >= 28591 && cp <= 28599) || cp == 28603 || cp == 28605) {
    return "ISO-8859-" + std::to_string(cp - 28590);
  }
  return {};
}

std::unique_ptr<ByteTable> BuildTable(int cp) {
  auto table = std::make_unique<ByteTable>();
  if (cp == 1252) {
    for (int b = 0; b < 256; ++b) (*table)[b] = static_cast<char16_t>(Cp1252ToUnicode(static_cast<unsigned char>(b)));
    return table;
  }
  const std::string name = IcuName(cp);
  if (name.empty()) return nullptr;
  UErrorCode status = U_ZERO_ERROR;
  UConverter* conv = ucnv_open(name.c_str(), &status);
  if (U_FAILURE(status) || conv == nullptr) return nullptr;
  // Multi-byte converters are rejected, because the table maps single bytes only.
  if (ucnv_getMaxCharSize(conv) != 1) {
    ucnv_close(conv);
    return nullptr;
  }
  for (int b = 0; b < 256; ++b) {
    const char byte = static_cast<char>(b);
    UChar out[4] = {};
    status = U_ZERO_ERROR;
    // The converter is reset before each byte so that no state carries over. A byte that fails, or
    // that yields anything other than one unit, becomes U+FFFD.
    ucnv_reset(conv);
    const int32_t len = ucnv_toUChars(conv, out, 4, &byte, 1, &status);
    (*table)[b] = (U_SUCCESS(status) && len == 1) ? static_cast<char16_t>(out[0]) : u'\uFFFD';
  }
  ucnv_close(conv);
  return table;
}

}  // namespace

const ByteTable* CodePageTable(int codePage) {
  static std::mutex mutex;
  static std::map<int, std::unique_ptr<ByteTable>> cache;
  std::lock_guard lock(mutex);
  auto it = cache.find(codePage);
  if (it == cache.end()) {
    // Unlisted numbers are never cached, so a document naming many code pages cannot grow the map.
    // A listed page whose table could not be built is cached as null and is not retried.
    if (codePage != 1252 && IcuName(codePage).empty()) return nullptr;
    it = cache.emplace(codePage, BuildTable(codePage)).first;
  }
  return it->second.get();
}

int CharsetCodePage(int charset) {
  switch (charset) {
    case 77: return 10000;   // Mac
    case 161: return 1253;   // Greek
    case 162: return 1254;   // Turkish
    case 163: return 1258;   // Vietnamese
    case 177: return 1255;   // Hebrew
    case 178: return 1256;   // Arabic
    case 186: return 1257;   // Baltic
    case 204: return 1251;   // Cyrillic
    case 222: return 874;    // Thai
    case 238: return 1250;   // Eastern European
    case 254: return 437;    // PC 437
    case 255: return 850;    // OEM
    default: return 0;
  }
}

}  // namespace gl::app::rtf

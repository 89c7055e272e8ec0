// Fuzz target of the registry hive readers: the regedit-format hive and the
// Wine system.reg. An accepted hive writes back byte for byte, and stays
// readable after a value and a key are added.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/reg_file.h"
#include "platform/registry.h"
#include "platform/wine_registry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace gl::platform;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    TRegFile hive = TRegFile::Parse(bytes, "fuzz.reg");
    if (!bytes.empty() && hive.Serialize() != bytes) std::abort();
    const std::string key = "SOFTWARE\\gamelore\\Base2010";
    hive.AddKey(key);
    hive.SetValue(key, "Zahl", TRegValue{TRegValueKind::kDword, {}, 10});
    hive.SetValue(key, "Cheat", TRegValue{TRegValueKind::kString, "C:\\x\\", 0});
    const TRegFile again = TRegFile::Parse(hive.Serialize(), "fuzz.reg");
    const auto zahl = again.Value(key, "Zahl");
    if (!zahl || zahl->kind != TRegValueKind::kDword || zahl->dword != 10) std::abort();
  } catch (const ERegistryError&) {
  }
  try {
    TWineHive::Parse(bytes, "system.reg");
  } catch (const ERegistryError&) {
  }
  return 0;
}

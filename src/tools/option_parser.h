// The command line of a gltool subcommand group: options that take a value,
// switches, "--help"/"-h", and positional arguments, in any order. Each group
// names its options and where their values go; the parser refuses the rest.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tools/command.h"

namespace gl::tool {

class OptionParser {
 public:
  OptionParser& Value(const std::string& name, std::string& to) {
    values_[name] = [&to](std::string v) { to = std::move(v); };
    return *this;
  }
  OptionParser& Value(const std::string& name, std::optional<std::string>& to) {
    values_[name] = [&to](std::string v) { to = std::move(v); };
    return *this;
  }
  // An option that may be given several times; every value in order.
  OptionParser& Values(const std::string& name, std::vector<std::string>& to) {
    values_[name] = [&to](std::string v) { to.push_back(std::move(v)); };
    return *this;
  }
  OptionParser& Switch(const std::string& name, bool& to) {
    switches_[name] = &to;
    return *this;
  }
  // A secret such as a password: "NAME-file PATH" or "NAME-env VARIABLE",
  // never NAME with the secret itself on the command line.
  OptionParser& Secret(const std::string& name, std::optional<std::string>& file, std::optional<std::string>& env) {
    secrets_.push_back(name);
    return Value(name + "-file", file).Value(name + "-env", env);
  }

  // Reads `args`; what is not an option goes to `positional`, and "--help"
  // or "-h" sets `help`. After "--" every argument is positional. The value
  // of an option is the next argument, whatever it starts with. Throws
  // UsageError for a missing value, a secret on the command line or an
  // unknown option.
  void Parse(const std::vector<std::string>& args, std::vector<std::string>& positional, bool& help) const {
    for (size_t i = 0; i < args.size(); ++i) {
      const std::string& a = args[i];
      if (IsEndOfOptions(a)) {
        positional.insert(positional.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
        return;
      }
      if (auto v = values_.find(a); v != values_.end()) {
        if (i + 1 >= args.size()) throw UsageError(a + " needs a value");
        v->second(args[++i]);
      } else if (auto s = switches_.find(a); s != switches_.end()) {
        *s->second = true;
      } else if (IsHelpOption(a)) {
        help = true;
      } else if (IsSecret(a)) {
        throw UsageError("passwords are not taken from the command line; use " + a + "-file or " + a + "-env");
      } else if (IsOption(a)) {
        throw UsageError("unknown option " + a);
      } else {
        positional.push_back(a);
      }
    }
  }

 private:
  bool IsSecret(const std::string& a) const {
    for (const auto& s : secrets_)
      if (a == s) return true;
    return false;
  }

  std::map<std::string, std::function<void(std::string)>> values_;
  std::map<std::string, bool*> switches_;
  std::vector<std::string> secrets_;
};

}  // namespace gl::tool

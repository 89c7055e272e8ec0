// Exceptions shared by the cursor layer and both engines.
#pragma once

#include <stdexcept>
#include <string>

namespace gl {

// Errors of the cursor contract; engines raise it (or a subclass) too.
class EDatabaseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A variant that cannot be converted to the requested type.
class EVariantError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "%s: %s" of the component name and the message, or the message alone when
// the component has no name.
std::string WithComponentName(const std::string& componentName, const std::string& message);

}  // namespace gl

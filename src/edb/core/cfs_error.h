// ECFSError: the exception the container layers raise. It carries only the
// message text; the texts are fixed and other components compare them.
#pragma once

#include <stdexcept>
#include <string>

namespace gl::edb {

class ECFSError : public std::runtime_error {
 public:
  explicit ECFSError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace gl::edb

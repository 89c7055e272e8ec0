// The platform services need a QCoreApplication (local sockets, processes).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <memory>

namespace {

// Gives every test in this binary a QCoreApplication for its whole run; registered once through
// the namespace-scope constant below.
class TQtCoreEnvironment : public ::testing::Environment {
 public:
  // QCoreApplication keeps referring to argc_ and argv_, so these members must outlive app_, which
  // TearDown destroys first.
  void SetUp() override { app_ = std::make_unique<QCoreApplication>(argc_, argv_); }
  void TearDown() override { app_.reset(); }

 private:
  int argc_ = 1;
  char name_[8] = "gl_test";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QCoreApplication> app_;
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new TQtCoreEnvironment);

}  // namespace

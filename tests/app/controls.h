// The window tests reach the windows' controls by object name.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QString>
#include <QWidget>

namespace gl::test {

// The control of this name below root; a test failure when there is none.
template <class T = QWidget>
T* Find(QWidget& root, const QString& name) {
  T* w = root.findChild<T*>(name);
  EXPECT_NE(w, nullptr) << "no control " << name.toStdString();
  return w;
}

// Clicks the button of this name below root.
inline void Click(QWidget& root, const QString& name) {
  if (auto* b = Find<QAbstractButton>(root, name)) b->click();
}

}  // namespace gl::test

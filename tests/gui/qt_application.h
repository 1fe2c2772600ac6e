// The Qt application of a gui test program. It lives from before the first test to after the last, and ends
// before the process's own exit handlers run.
#pragma once

#include <QApplication>

#include <gtest/gtest.h>

class QtApplication : public ::testing::Environment {
 public:
  explicit QtApplication(const char* program) : program_(program) {}
  void SetUp() override {
    static int argc = 1;
    static char* argv[] = {const_cast<char*>(program_), nullptr};
    application_ = new QApplication(argc, argv);
  }
  void TearDown() override {
    delete application_;
    application_ = nullptr;
  }

 private:
  const char* program_;
  QApplication* application_ = nullptr;
};

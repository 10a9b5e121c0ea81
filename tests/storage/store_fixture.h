#pragma once
// A Store over an empty folder of its own for each test.
#include <gtest/gtest.h>

#include <memory>

#include "storage/store.h"
#include "support/temp_dir.h"

namespace zozuv {

class StoreFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    auto st = Store::open(dir.str());
    ASSERT_TRUE(st) << st.error().text;
    store = std::move(*st);
  }

  TempDir dir;
  std::unique_ptr<Store> store;
};

}  // namespace zozuv

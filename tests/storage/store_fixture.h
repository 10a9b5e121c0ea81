#pragma once
// A Store over an empty folder of its own for each test, and a disk that fills up on demand.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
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

// While alive, files of this process may not grow past `bytes`: a write that crosses the
// limit stores only the bytes below it, as on a disk that fills up in the middle of a record.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    oldSignal_ = std::signal(SIGXFSZ, SIG_IGN);  // a write at the limit fails instead of ending us
    rlimit lim = old_;
    lim.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lim);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, oldSignal_);
  }

 private:
  rlimit old_{};
  void (*oldSignal_)(int);
};

}  // namespace zozuv

#pragma once
// Where the program under test and the source tree lie. The build writes both into a source
// file of its own, so that a test's object code is the same in every clone and the compiler
// cache serves it to all of them.
namespace zozuv {
const char* programPath();
const char* sourceDir();
}  // namespace zozuv

#define ZOZUV_BIN (::zozuv::programPath())
#define ZOZUV_SOURCE_DIR (::zozuv::sourceDir())

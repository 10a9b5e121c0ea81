# Joins the page parts into one HTML document and writes it as a C++ byte array.
# index.html holds lines of the form  <!--@include NAME-->  that are replaced by the file NAME
# of the same folder, so each view and style lives in a file of its own.
file(READ ${PAGE_DIR}/index.html page)
string(REGEX MATCHALL "<!--@include [A-Za-z0-9_.-]+-->" includes "${page}")
foreach(inc ${includes})
  string(REGEX REPLACE "<!--@include ([A-Za-z0-9_.-]+)-->" "\\1" name "${inc}")
  file(READ ${PAGE_DIR}/${name} part)
  string(REPLACE "${inc}" "${part}" page "${page}")
endforeach()
file(WRITE ${OUT}.html "${page}")
# The assembler copies the joined file into the program as it is.
file(WRITE ${OUT} "// Generated from src/web/page by cmake/embed_page.cmake.
#include <cstddef>
asm(\".section .rodata\\n.global zozuvPageStart\\n.global zozuvPageEnd\\nzozuvPageStart:\\n.incbin \\\"${OUT}.html\\\"\\nzozuvPageEnd:\\n.byte 0\\n.previous\\n\");
")

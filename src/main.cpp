#include "startup/startup.h"

int main(int argc, char** argv) { return zozuv::runMain(argc, argv); }

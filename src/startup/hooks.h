#pragma once
// Places in the start order where pieces still to come plug in. Each does nothing for now;
// the piece that implements one replaces its definition here.
#include <string>

namespace zozuv {

class Monitor;

// True when ssh started this process to answer a password prompt of the SSH upload (the
// prompt has then been answered and the process ends with exit code 0).
bool askpassMode();
// Where the SSH upload keeps the host keys it has seen; set once before any task reads it.
void setKnownHostsPath(const std::string& path);
// The daily backup scheduler; runs until the Monitor stops.
void runScheduler(Monitor& mon);
// Loads the MAC vendor table of the data folder, the system list or a download (as the
// environment variable ZOZUV_VENDOR_URL allows) when the cached list is missing or old.
void loadVendors(const std::string& dataDir);

}  // namespace zozuv

#pragma once
// The routes of the subsystems beyond the monitoring core: one routes file per subsystem, each
// adding its rows to the App through one function named here.
#include "common/json.h"

namespace zozuv {

class App;

// Adds every subsystem's rows; called once by the App's constructor.
void addSubsystemRoutes(App& app);

// GET "/api/job" and POST "/api/job/cancel" (job_routes.cpp).
void addJobRoutes(App& app);

// The start routes of the network scans: POST "/api/scan/port" (scan_routes.cpp).
void addScanRoutes(App& app);

// POST "/api/scan/ip" (ip_scan_routes.cpp).
void addIpScanRoutes(App& app);

// POST "/api/trace" (trace_routes.cpp).
void addTraceRoutes(App& app);

// GET and POST "/api/alerts", POST "/api/alerts/test" (alert_routes.cpp).
void addAlertRoutes(App& app);
// The backup settings, reminder, download, schedule and restore routes (backup_routes.cpp).
void addBackupRoutes(App& app);
// The host-list preview upload and the two template downloads (import_routes.cpp).
void addImportListRoutes(App& app);
// POST "/api/autostart" (autostart_routes.cpp), and the "autostart" member of "/api/info":
// null unless the server is local-only and the state is known.
void addAutostartRoutes(App& app);
ojson autostartMember(bool localOnly);
// POST "/api/import": MultiPing workspaces and data files (multiping_routes.cpp).
void addMultiPingRoutes(App& app);

}  // namespace zozuv

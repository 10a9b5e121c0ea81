#pragma once
// The routes of the subsystems beyond the monitoring core: one routes file per subsystem, each
// adding its rows to the App through one function named here.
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

// GET and POST "/api/alerts", POST "/api/alerts/test" (alert_routes.cpp).
void addAlertRoutes(App& app);
// The backup settings, reminder, download, schedule and restore routes (backup_routes.cpp).
void addBackupRoutes(App& app);
// POST "/api/import": MultiPing workspaces and data files (multiping_routes.cpp).
void addMultiPingRoutes(App& app);

}  // namespace zozuv

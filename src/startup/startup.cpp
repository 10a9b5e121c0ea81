// The start sequence. Every failure on this path ends the process through fatal; the order
// matters: nothing is created in the data folder before the running-copy check has passed,
// and the port is taken before the Store and the Monitor exist.
#include "startup/startup.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <fmt/format.h>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>

#include "alerts/alert_loop.h"
#include "common/local_ip.h"
#include "common/log.h"
#include "desktop/desktop.h"
#include "monitor/monitor.h"
#include "startup/address.h"
#include "startup/hooks.h"
#include "startup/listener.h"
#include "startup/log_file.h"
#include "startup/stop_signals.h"
#include "storage/store.h"
#include "web/app.h"
#include "web/server.h"

namespace zozuv {
namespace {

using namespace std::chrono_literals;

// What SIGTERM and SIGINT do at this point of the start; see runMain.
std::mutex stopMu;
std::function<void(const char* signal)> stopAction;

void onStopSignal(const char* signal) {
  std::function<void(const char*)> action;
  {
    std::lock_guard lock(stopMu);
    action = stopAction;
  }
  action(signal);
}

void setStopAction(std::function<void(const char* signal)> action) {
  std::lock_guard lock(stopMu);
  stopAction = std::move(action);
}

// Ends the process (returns its exit code) when a copy of this version already serves the
// port; asks an older copy to quit and waits for the port.
std::optional<int> checkRunningCopy(int port, bool openPage, const std::string& page) {
  std::string base = probeBase(port);
  std::string running = runningVersion(base);
  if (running.empty()) return std::nullopt;
  if (running == kVersion) {
    if (openPage) openUI(page);
    return 0;
  }
  if (!stopOld(base, port))
    fatal("نسخه قبلی برنامه (" + running +
          ") در حال اجراست و بسته نشد.\nآن را از تنظیمات > خروج از برنامه ببندید و دوباره امتحان کنید.");
  return std::nullopt;
}

// The page password of this run. A server that other devices reach never runs without one:
// a random one is made and shown to the user, and only the fact goes to the log.
std::string pagePassword(const Options& opts, bool localOnly) {
  if (localOnly || !opts.password.empty()) return opts.password;
  std::string password = randomPassword();
  if (password.empty()) fatal("page password: the system's random source failed");
  logLine("page password: a password for this run was made and shown on standard error");
  std::string notice = "رمز ورود به صفحه Zozuv (برای این اجرا):\n\n" + password +
                       "\n\nبرای رمز ثابت، برنامه را با --password اجرا کنید.";
  std::thread([notice] { showBox(notice, BoxIcon::info); }).detach();
  return password;
}

}  // namespace

int runMain(int argc, char** argv) {
  if (askpassMode()) return 0;

  ParsedOptions parsed = parseOptions(argc, argv);
  if (parsed.exitCode) return *parsed.exitCode;
  const Options& opts = parsed.opts;
  bool localOnly = isLocalOnly(opts.host);
  std::string page = pageAddress(opts.host, opts.port, localOnly ? "" : localIP());
  bool openPage = localOnly && !opts.noBrowser;

  // A peer that hangs up mid-reply must not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  // SIGTERM and SIGINT end the program the way the exit route does. Until the Monitor runs
  // nothing can be left half written, so a stop then only logs and ends the process.
  setStopAction([](const char* signal) {
    logLine(std::string("stop: ") + signal);
    std::fflush(nullptr);
    std::_Exit(0);
  });
  if (auto watched = watchStopSignals(onStopSignal); !watched) logLine(watched.error().text);

  if (auto code = checkRunningCopy(opts.port, openPage, page)) return *code;

  std::string dataDir = chooseDataDir(opts.data);
  if (auto made = makeFolder(dataDir); !made)
    fatal("پوشه داده ساخته نشد:\n" + dataDir + "\n\n" + made.error().text);
  openLogFile(dataDir);

  auto listener = listenTCP(opts.host, opts.port);
  if (!listener)
    fatal(fmt::format("پورت {} آزاد نیست یا قابل استفاده نیست.\n\n{}", opts.port,
                      listener.error().text));

  std::string password = pagePassword(opts, localOnly);

  auto store = Store::open(dataDir);
  if (!store) fatal("پوشه داده قابل نوشتن نیست:\n" + dataDir + "\n\n" + store.error().text);
  auto created = Monitor::create(**store);
  if (!created) fatal("خواندن تنظیمات ممکن نشد:\n" + created.error().text);
  // The Store and the Monitor live as long as the process; tasks that are never joined use
  // them, so they are never destroyed.
  [[maybe_unused]] Store* kept = store->release();
  Monitor& mon = *created->release();
  auto stopMonitor = [m = &mon](const char* signal) {
    logLine(std::string("stop: ") + signal);
    m->Stop();
    std::fflush(nullptr);
    std::_Exit(0);
  };
  setStopAction(stopMonitor);

  // The alert queue listens before the first probe, so that no event passes it by.
  AlertLoop& alerts = startAlertQueue(mon);
  std::thread([&mon] { mon.Run(); }).detach();
  setKnownHostsPath(joinPath(dataDir, "known_hosts"));
  std::thread([&mon] { runScheduler(mon); }).detach();
  std::thread([dataDir] { loadVendors(dataDir); }).detach();
  std::thread([&alerts] { alerts.run(); }).detach();

  std::string program = exeDir();
  App app(mon, password, localOnly, [&mon] { mon.Stop(); },
          {joinPath(program, "fonts"), joinPath(dataDir, "fonts"), program});
  setStopAction([&app](const char* signal) { app.stop(signal); });
  logLine(fmt::format("Zozuv {} running at {} (data: {})", kVersion, page, dataDir));
  if (openPage) {
    std::thread([page] {
      std::this_thread::sleep_for(300ms);
      openUI(page);
    }).detach();
  }
  watchWindowIcons();

  auto served = serveOn(app, *listener);
  setStopAction(stopMonitor);  // the App goes away with this frame
  if (!served) fatal("خطای وب\u200cسرور: " + served.error().text);
  return 0;
}

}  // namespace zozuv

// Runs the shared ping monitor with its real ICMP probe and feeds the live-incident monitor, as
// the application does while monitoring is on, and prints what happens: one line per ping, one
// per incident transition, the incidents' reports at the end. bench/live_incident_bed drives it
// on a shaped link whose queue fills on schedule.
//
// usage: live_incident_bench --target ADDR [--seconds N] [--interval-ms M] [--folder DIR]

#include "app/core/clock.h"
#include "app/features/monitoring/echo_probe.h"
#include "app/features/monitoring/live_incident_monitor.h"
#include "app/features/monitoring/ping_monitor_service.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace lanternwick;

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  std::string target = "127.0.0.1";
  int seconds = 60;
  int intervalMs = 1000;
  QTemporaryDir temporary;
  std::string folder = temporary.path().toStdString();
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    const std::string value = argv[i + 1];
    if (key == "--target")
      target = value;
    else if (key == "--seconds")
      seconds = std::atoi(value.c_str());
    else if (key == "--interval-ms")
      intervalMs = std::atoi(value.c_str());
    else if (key == "--folder")
      folder = value;
    else {
      std::fprintf(stderr, "unknown option %s\n", key.c_str());
      return 2;
    }
  }
  SocketEchoProbe probe;
  PingMonitorService pings(probe, SystemClock::instance(), std::chrono::milliseconds(intervalMs),
                           target);
  FileLiveIncidentStore store(folder);
  LiveIncidentMonitor monitor(store);
  const auto start = std::chrono::steady_clock::now();
  std::string lastState = "none";
  monitor.addAlertListener([&](const LiveIncident& incident) {
    std::printf("ALERT %s %s\n", incident.id.c_str(), incident.label().c_str());
  });
  pings.addPointListener([&](const PingDataPoint& point) {
    monitor.record(point, "ethernet", "ethernet:true:1", true, false, target);
    const double t =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const LiveIncident* open = monitor.openIncident();
    const std::string state = open ? open->level : "none";
    const auto threshold = monitor.threshold();
    std::printf("t=%6.1f rtt=%7.1f ok=%d loss=%5.1f threshold=%s incident=%s\n", t, point.latencyMs,
                point.success ? 1 : 0, point.packetLossPercent,
                threshold ? std::to_string(static_cast<int>(*threshold)).c_str() : "-",
                state.c_str());
    if (state != lastState) {
      if (lastState == "none")
        std::printf("OPENED %s at t=%.1f\n", open->id.c_str(), t);
      else if (state == "none")
        std::printf("RECOVERED at t=%.1f\n", t);
      else
        std::printf("ESCALATED %s -> %s at t=%.1f\n", lastState.c_str(), state.c_str(), t);
      lastState = state;
    }
    std::fflush(stdout);
  });
  pings.acquire("live-incidents");
  QTimer::singleShot(std::chrono::seconds(seconds), &app, [&] {
    pings.release("live-incidents");
    for (const auto& incident : monitor.incidents()) {
      std::printf("\n---- incident %s (level %s, %d samples, %d abnormal)\n%s\n",
                  incident.id.c_str(), incident.level.c_str(), incident.samples,
                  incident.badSamples, incident.describe().c_str());
    }
    std::fflush(stdout);
    app.quit();
  });
  return app.exec();
}

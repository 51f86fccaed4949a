// How long the main window takes to appear after the process started, and
// how much memory the idle window holds. Runs on the offscreen platform unless
// another is chosen; no phone engine, so it measures the window alone.
//
//   bench_main_window_startup [idle seconds, default 2]
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

#include "app/PhoneSettings.h"
#include "platform/ProgramPaths.h"
#include "ui/main/MainDlg.h"

namespace {

// Seconds since boot at which this process started (/proc, clock-tick resolution).
double ProcessStartSinceBoot() {
    std::ifstream stat("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // Fields after the command name, which is in parentheses and may hold blanks.
    std::istringstream rest(text.substr(text.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 22; ++i) rest >> field;  // field 22: starttime
    return std::stod(field) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double NowSinceBoot() {
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

long ResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    QElapsedTimer sinceMain;
    sinceMain.start();
    const int idleSeconds = argc > 1 ? std::atoi(argv[1]) : 2;
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const long baseKiB = ResidentKiB();
    QApplication app(argc, argv);

    CPhoneSettings settings;
    settings.dataFolder = platform::ProgramDataDir();
    settings.SetLanguage(CPhoneSettings::kDefaultLanguage);
    settings.Skin = "basic.qtstyles";
    settings.profiles.emplace_back();
    CMainDlg::Options options;
    options.settings = &settings;
    options.registerDispatcher = false;
    options.telephonyBridge = false;
    options.mayShow = true;
    CMainDlg window(options);
    window.Initialize();
    window.show();
    while (!window.windowHandle() || !window.windowHandle()->isExposed()) QCoreApplication::processEvents();
    const double shown = NowSinceBoot();
    const qint64 mainToShownMs = sinceMain.elapsed();

    QTimer::singleShot(idleSeconds * 1000, &app, [] { QCoreApplication::exit(0); });
    QApplication::exec();
    std::printf("process start to window shown: %.0f ms (clock-tick resolution)\n",
                (shown - ProcessStartSinceBoot()) * 1000.0);
    std::printf("main() to window shown: %lld ms\n", static_cast<long long>(mainToShownMs));
    std::printf("resident memory before Qt: %ld KiB, idle window after %d s: %ld KiB\n", baseKiB, idleSeconds,
                ResidentKiB());
    return 0;
}

// The player with a probe on its UI thread, for the download benchmark: a 1-ms timer on the UI
// thread notes every gap between its ticks longer than 20 ms ("stall-probe: AT_MS GAP_MS") on
// standard error, AT_MS counted from the start of the application object, and says it is alive
// once a second ("stall-probe: AT_MS 0"), so that a stall still going on at the end shows too.
// Everything else is the player as shipped.

#include "quillbeam_main.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>
#include <memory>

Q_IMPORT_QML_PLUGIN(QuillbeamPlugin)

namespace {

constexpr qint64 kReportOverNs = 20'000'000;

void startStallProbe()
{
    auto* timer = new QTimer(QCoreApplication::instance());
    timer->setTimerType(Qt::PreciseTimer);
    auto* clock = new QElapsedTimer;
    clock->start();
    auto last = std::make_shared<qint64>(0);
    auto said = std::make_shared<qint64>(0);
    QObject::connect(timer, &QTimer::timeout, timer, [clock, last, said] {
        const qint64 now = clock->nsecsElapsed();
        const qint64 gap = now - *last;
        *last = now;
        if (gap > kReportOverNs || now - *said >= 1'000'000'000) {
            *said = now;
            std::fprintf(stderr, "stall-probe: %lld %.1f\n", static_cast<long long>(now / 1'000'000),
                         gap > kReportOverNs ? double(gap) / 1e6 : 0.0);
            std::fflush(stderr);
        }
    });
    timer->start(1);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(startStallProbe)

int main(int argc, char* argv[])
{
    return qb::quillbeamMain(argc, argv);
}

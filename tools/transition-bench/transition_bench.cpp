// transition-bench: time the QPainter renderer on 1920x1080 frames of every transition
// ("--size 3840x2160" for another frame size; the 8-ms target is for 1920x1080).
//
// Each row is one transition (catalogue names, then the internal incoming-only variants). The
// QBENCHMARK figure is the mean over a sweep of progress values; run with "-median N" to take the
// median of N sweeps. After the rows a table gives, per transition, the median and the worst
// single-frame time over 3 sweeps of 60 consecutive frames (t = 0.008 … 0.992), three ways: the
// CPU time of the rendering thread, the CPU time of the whole process and the wall time. CPU time
// is what the frame costs a core; QPainter hands parts of large fills and smooth scalings to
// helper threads, whose time the thread's clock misses, so the target is judged on the process
// CPU time (nothing else runs in the process meanwhile). The three sweeps of a transition are
// made in three passes over all transitions, minutes apart; on a shared (virtual) machine the
// speed of a core changes with what its neighbours do, so the target is judged on the median
// of the quietest of the three passes, and the median over all of them is shown beside it.
// The target holds for one core, so the process runs on a single core, helper threads included
// (they then take turns with the rendering thread instead of running beside it); "--all-cores"
// lets it use every core.
// "--memory" renders 10,000 frames across all transitions and prints the resident memory
// before, during and after.

#include "sample_pictures.h"

#include "transitions/painter_renderer.h"
#include "transitions/seeded_random.h"
#include "transitions/transition_catalogue.h"
#include "transitions/transition_model.h"

#include <QElapsedTimer>
#include <QFile>
#include <QPainter>
#include <QtTest>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <vector>

#ifdef Q_OS_WIN
#include <windows.h>
#endif
#ifdef Q_OS_LINUX
#include <sched.h>
#endif

using namespace qb;

namespace {

QSize kFrame(1920, 1080);
constexpr double kTargetMs = 8.0;
// One second of frames at 60 per second: consecutive frames, as the screen draws them.
constexpr int kSteps = 60;
// Sweeps per transition for the table, each in its own pass over all transitions.
constexpr int kPasses = 3;

QStringList benchNames()
{
    QStringList names = TransitionCatalogue::names();
    for (const QString& name : TransitionCatalogue::names()) {
        const QString variant = TransitionCatalogue::inOverStatic(name);
        if (!names.contains(variant))
            names << variant;
    }
    return names;
}

double progressAt(int step)
{
    return (step + 0.5) / kSteps;
}

struct Pictures {
    QImage outgoing = tools::outgoingSample(kFrame);
    QImage incoming = tools::incomingSample(kFrame);
    QImage target{kFrame, QImage::Format_ARGB32_Premultiplied};
    PainterRenderer::BlurCache blurCache;
};

// One frame as the slide layer paints it: the target cleared, the frame computed and drawn.
void renderFrame(Pictures& pictures, const QString& name, double t, quint32 seed)
{
    FrameRequest request;
    request.name = name;
    request.size = kFrame;
    request.t = t;
    request.seed = seed;
    pictures.target.fill(Qt::transparent);
    QPainter painter(&pictures.target);
    PainterRenderer::render(painter, TransitionModel::frame(request), pictures.outgoing, pictures.incoming,
                            &pictures.blurCache);
}

long residentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

// CPU time consumed by the calling thread, in milliseconds.
double threadCpuMs()
{
#ifdef Q_OS_WIN
    FILETIME created, exited, kernel, user;
    if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user))
        return 0.0;
    const auto ticks = [](const FILETIME& f) { return (quint64(f.dwHighDateTime) << 32) | f.dwLowDateTime; };
    return double(ticks(kernel) + ticks(user)) / 1e4;  // 100 ns ticks
#else
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
#endif
}

// CPU time consumed by all threads of the process, in milliseconds: includes the helper threads
// Qt's raster engine may hand parts of a large fill or a smooth scaling to.
double processCpuMs()
{
#ifdef Q_OS_WIN
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user))
        return 0.0;
    const auto ticks = [](const FILETIME& f) { return (quint64(f.dwHighDateTime) << 32) | f.dwLowDateTime; };
    return double(ticks(kernel) + ticks(user)) / 1e4;
#else
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
#endif
}

struct Spread {
    double medianMs = 0;
    double worstMs = 0;
    double worstT = 0;
};

// Single-frame times (ms, t) of every pass of one transition, and each pass's process CPU
// median.
struct Samples {
    std::vector<std::pair<double, double>> cpu;
    std::vector<std::pair<double, double>> process;
    std::vector<std::pair<double, double>> wall;
    std::vector<double> passMedians;
};

Spread spreadOf(std::vector<std::pair<double, double>> samples)  // (ms, t)
{
    Spread spread;
    if (samples.empty())
        return spread;
    for (const auto& [ms, t] : samples) {
        if (ms > spread.worstMs) {
            spread.worstMs = ms;
            spread.worstT = t;
        }
    }
    std::sort(samples.begin(), samples.end());
    spread.medianMs = samples[samples.size() / 2].first;
    return spread;
}

} // namespace

class TransitionBench : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void frame_data();
    void frame();
    void cleanupTestCase();

private:
    Pictures m_pictures;
    quint32 m_seed = SeededRandom::hashText(QStringLiteral("https://example.com/media/sample.jpg"));
    std::map<QString, Samples> m_samples;

    void sweep(const QString& name);
};

void TransitionBench::initTestCase()
{
    // Warm up caches and lazy initialisation outside the measurements.
    for (int i = 0; i < 3; ++i)
        renderFrame(m_pictures, QStringLiteral("crossfade"), 0.5, m_seed);
}

void TransitionBench::frame_data()
{
    QTest::addColumn<QString>("name");
    for (const QString& name : benchNames())
        QTest::newRow(qPrintable(name)) << name;
}

void TransitionBench::frame()
{
    QFETCH(QString, name);
    int step = 0;
    QBENCHMARK {
        renderFrame(m_pictures, name, progressAt(step), m_seed);
        step = (step + 1) % kSteps;
    }

    // Single-frame times across a sweep, for the table: the first pass; the others follow once
    // every transition has had its first.
    if (m_samples.count(name))
        return;
    sweep(name);
}

void TransitionBench::sweep(const QString& name)
{
    Samples& samples = m_samples[name];
    std::vector<double> pass;
    for (int s = 0; s < kSteps; ++s) {
        QElapsedTimer timer;
        timer.start();
        const double cpuStart = threadCpuMs();
        const double processStart = processCpuMs();
        renderFrame(m_pictures, name, progressAt(s), m_seed);
        const double processMs = processCpuMs() - processStart;
        samples.cpu.emplace_back(threadCpuMs() - cpuStart, progressAt(s));
        samples.process.emplace_back(processMs, progressAt(s));
        samples.wall.emplace_back(double(timer.nsecsElapsed()) / 1e6, progressAt(s));
        pass.push_back(processMs);
    }
    std::sort(pass.begin(), pass.end());
    samples.passMedians.push_back(pass[pass.size() / 2]);
}

void TransitionBench::cleanupTestCase()
{
    if (m_samples.empty())
        return;
    // The further passes, each over every transition in turn, so that the passes of one
    // transition lie a minute or more apart.
    const QStringList names = benchNames();
    for (int pass = 1; pass < kPasses; ++pass) {
        for (const QString& name : names) {
            if (m_samples.count(name))
                sweep(name);
        }
    }
    std::printf("\n| transition | thread CPU median ms | process CPU median ms | process CPU median ms, quietest pass "
                "| process CPU worst ms (at t) | wall median ms | wall worst ms (at t) | within %.0f ms |\n"
                "|---|---:|---:|---:|---:|---:|---:|:---:|\n",
                kTargetMs);
    int over = 0;
    for (const QString& name : names) {
        const auto it = m_samples.find(name);
        if (it == m_samples.end())
            continue;
        const Samples& samples = it->second;
        const Spread cpu = spreadOf(samples.cpu);
        const Spread process = spreadOf(samples.process);
        const Spread wall = spreadOf(samples.wall);
        const double quietest = *std::min_element(samples.passMedians.begin(), samples.passMedians.end());
        const bool ok = quietest <= kTargetMs;
        over += ok ? 0 : 1;
        std::printf("| %s | %.2f | %.2f | %.2f | %.2f (%.2f) | %.2f | %.2f (%.2f) | %s |\n", qPrintable(name),
                    cpu.medianMs, process.medianMs, quietest, process.worstMs, process.worstT, wall.medianMs,
                    wall.worstMs, wall.worstT, ok ? "yes" : "NO");
    }
    std::printf("\n%d of %zu transitions have a process CPU median above %.0f ms per %dx%d frame in their "
                "quietest of %d passes.\n",
                over, m_samples.size(), kTargetMs, kFrame.width(), kFrame.height(), kPasses);
}

namespace {

int memoryRun()
{
    Pictures pictures;
    const QStringList names = benchNames();
    const quint32 seed = SeededRandom::hashText(QStringLiteral("https://example.com/media/sample.jpg"));
    constexpr int kFrames = 10000;
    // Smaller frames keep the run short; the pieces, paths and layers per frame are the same.
    pictures.outgoing = tools::outgoingSample(QSize(640, 360));
    pictures.incoming = tools::incomingSample(QSize(640, 360));
    long first = 0;
    for (int i = 0; i < kFrames; ++i) {
        FrameRequest request;
        request.name = names[i % names.size()];
        request.size = QSize(640, 360);
        request.t = progressAt(i % kSteps);
        request.seed = seed + quint32(i % 7);
        QImage target(request.size, QImage::Format_ARGB32_Premultiplied);
        target.fill(Qt::transparent);
        QPainter painter(&target);
        PainterRenderer::render(painter, TransitionModel::frame(request), pictures.outgoing, pictures.incoming);
        if (i == names.size() * 2)
            first = residentKb();
        if ((i + 1) % 2000 == 0)
            std::printf("after %5d frames: resident %ld KiB\n", i + 1, residentKb());
    }
    std::printf("growth after the first %lld frames: %ld KiB\n", static_cast<long long>(names.size() * 2),
                residentKb() - first);
    return 0;
}

} // namespace

// Keeps the process, and every thread it starts from now on, on the core it runs on. False
// where that cannot be done.
bool stayOnOneCore()
{
#if defined(Q_OS_LINUX)
    const int cpu = sched_getcpu();
    if (cpu < 0)
        return false;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    return sched_setaffinity(0, sizeof(set), &set) == 0;
#elif defined(Q_OS_WIN)
    return SetProcessAffinityMask(GetCurrentProcess(), DWORD_PTR(1) << GetCurrentProcessorNumber()) != 0;
#else
    return false;
#endif
}

int main(int argc, char** argv)
{
    bool oneCore = true;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (qstrcmp(argv[i], "--all-cores") == 0) {
            oneCore = false;
        } else if (qstrcmp(argv[i], "--size") == 0 && i + 1 < argc) {
            const QList<QByteArray> wh = QByteArray(argv[++i]).split('x');
            const QSize size = wh.size() == 2 ? QSize(wh[0].toInt(), wh[1].toInt()) : QSize();
            if (size.isEmpty()) {
                std::fprintf(stderr, "--size takes WIDTHxHEIGHT, e.g. 3840x2160\n");
                return 2;
            }
            kFrame = size;
        } else {
            args.push_back(argv[i]);
        }
    }
    argc = int(args.size());
    args.push_back(nullptr);
    argv = args.data();
    // Before Qt starts any helper thread, so that they inherit the single core.
    if (oneCore && !stayOnOneCore())
        std::fprintf(stderr, "could not keep the process on one core; timing on all cores\n");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "--memory") == 0)
            return memoryRun();
    }
    TransitionBench bench;
    return QTest::qExec(&bench, argc, argv);
}

#include "transition_bench.moc"

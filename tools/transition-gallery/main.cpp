// transition-gallery: renders slide transitions to PNG files so a person can look at them.

#include "sample_pictures.h"

#include "transitions/painter_renderer.h"
#include "transitions/seeded_random.h"
#include "transitions/transition_catalogue.h"
#include "transitions/transition_model.h"

#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QPainter>
#include <QRegularExpression>
#include <QStringList>

#include <cstdio>
#include <optional>

using namespace qb;

namespace {

// Printed to stdout by --help and to stderr after each usage error. The defaults quoted in it are
// typed out by hand, so a change to the initial values in Options has to be repeated here.
const char* const kUsage =
    "Usage: transition-gallery (--all | --name NAME[,NAME...]) --out DIR [options]\n"
    "\n"
    "Renders slide transitions from two generated pictures (outgoing \"A\", incoming \"B\") to\n"
    "PNG files NAME-T.png (e.g. checkerboard-0.50.png) and one contact sheet NAME-sheet.png per\n"
    "transition.\n"
    "\n"
    "  --all              every catalogue transition\n"
    "  --name LIST        comma-separated names (catalogue names or internal variants)\n"
    "  --out DIR          output folder (created when missing)\n"
    "  --t LIST           progress values, comma-separated (default 0.1,0.2,...,0.9)\n"
    "  --size WxH         frame size (default 960x540)\n"
    "  --over-static      the outgoing is a still player layer beneath; only the incoming animates\n"
    "  --out-only         only the outgoing picture is taken away, over the player layer\n"
    "  --seed N           seed of the pseudo-random patterns (default: hash of a sample address)\n"
    "  --help             this text\n";

// Initial values hold for a run that names no such option; names and out start empty, and main
// refuses to go on while either still is. At most one of overStatic and outOnly may be set, which
// main checks before it renders.
struct Options {
    QStringList names;
    QString out;
    QList<double> ts{0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9};
    QSize size{960, 540};
    bool overStatic = false;
    bool outOnly = false;
    // Taken from a fixed text, not from the clock or a random source; --seed replaces it.
    quint32 seed = SeededRandom::hashText(QStringLiteral("https://example.com/media/sample.jpg"));
};

// Returns the exit code for a wrong command line, so main can write "return fail(...)". Code 2
// keeps such errors apart from 1, which main returns when a PNG cannot be written.
int fail(const QString& message)
{
    std::fprintf(stderr, "transition-gallery: %s\n\n%s", qPrintable(message), kUsage);
    return 2;
}

// One bad entry refuses the whole list, while empty entries are skipped: "0.1,,0.5" gives two
// values, "0.1,x" gives none at all. Order and repeats are kept, and a returned list has at least
// one value, which contactSheet relies on.
std::optional<QList<double>> parseProgress(const QString& text)
{
    QList<double> values;
    for (const QString& part : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        bool ok = false;
        const double t = part.trimmed().toDouble(&ok);
        // Both ends are allowed, so 0 and 1 can be asked for to see how a transition starts and
        // finishes.
        if (!ok || t < 0.0 || t > 1.0)
            return std::nullopt;
        values << t;
    }
    if (values.isEmpty())
        return std::nullopt;
    return values;
}

std::optional<QSize> parseSize(const QString& text)
{
    // At most five digits a side keeps toInt far from overflow; the real limits are checked below.
    static const QRegularExpression pattern(QStringLiteral("^(\\d{1,5})x(\\d{1,5})$"));
    const auto match = pattern.match(text.trimmed());
    if (!match.hasMatch())
        return std::nullopt;
    const QSize size(match.captured(1).toInt(), match.captured(2).toInt());
    // Each side has its own limit, so 4320x7680 is refused although 7680x4320 passes.
    if (size.width() < 16 || size.height() < 16 || size.width() > 7680 || size.height() > 4320)
        return std::nullopt;
    return size;
}

// Accepts, besides the catalogue's own names, the variants that inOverStatic maps them to. Those
// are found by mapping every catalogue name and comparing the results, so a new variant needs no
// second list here.
bool knownName(const QString& name)
{
    if (TransitionCatalogue::isCatalogueName(name))
        return true;
    for (const QString& catalogueName : TransitionCatalogue::names()) {
        if (TransitionCatalogue::inOverStatic(catalogueName) == name)
            return true;
    }
    return false;
}

// The frame as the screen shows it: over-static and out-only frames lie on the player layer.
QImage renderAt(const Options& options, const QString& name, double t, const QImage& outgoing,
                const QImage& incoming, const QImage& player)
{
    FrameRequest request;
    request.name = name;
    request.size = options.size;
    request.t = t;
    request.seed = options.seed;
    request.overStatic = options.overStatic;
    request.outOnly = options.outOnly;
    const TransitionFrame frame = TransitionModel::frame(request);
    // A new QImage holds undefined pixels, so one of the three branches below has to cover the
    // whole frame before the transition is drawn. The sample pictures do, being opaque and made at
    // options.size.
    QImage image(options.size, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    if (options.overStatic)
        painter.drawImage(0, 0, outgoing);
    else if (options.outOnly)
        painter.drawImage(0, 0, player);
    else
        image.fill(Qt::black);
    // With out-only a null picture stands in for the incoming one, so "B" cannot appear in the
    // frame.
    PainterRenderer::render(painter, frame, outgoing, options.outOnly ? QImage() : incoming);
    return image;
}

// Two decimals, as in the file names the usage text promises: 0.5 becomes "0.50". The sheet's
// captions use the same text, so a thumbnail can be matched to its file.
QString progressLabel(double t)
{
    return QString::number(t, 'f', 2);
}

// Thumbnails three to a row, each labelled with its progress.
QImage contactSheet(const QString& title, const QList<QPair<double, QImage>>& frames)
{
    constexpr int kColumns = 3;
    constexpr int kThumbWidth = 400;
    constexpr int kGap = 12;
    constexpr int kLabel = 26;
    constexpr int kTitle = 44;
    // Needs at least one frame, and takes the first one's shape for every cell; all frames of a
    // run share options.size.
    const QSize frameSize = frames.first().second.size();
    // Keeps the frame's proportions in whole pixels: 960x540 gives 400 * 540 / 960 = 225.
    const int thumbHeight = kThumbWidth * frameSize.height() / frameSize.width();
    // Rounds up so that a part-filled last row gets its space: 9 frames need (9 + 2) / 3 = 3 rows,
    // 10 need 4.
    const int rows = (int(frames.size()) + kColumns - 1) / kColumns;
    QImage sheet(kGap + kColumns * (kThumbWidth + kGap), kTitle + rows * (thumbHeight + kLabel + kGap),
                 QImage::Format_RGB32);
    sheet.fill(QColor(0x20, 0x21, 0x24));
    QPainter painter(&sheet);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QFont font;
    font.setPixelSize(24);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QRect(kGap, 0, sheet.width() - 2 * kGap, kTitle), Qt::AlignVCenter, title);
    font.setPixelSize(16);
    font.setBold(false);
    painter.setFont(font);
    for (int i = 0; i < frames.size(); ++i) {
        // Cells fill from left to right, then downwards. With 225-pixel thumbnails, frame 4 is in
        // column 1 of row 1, at x = 12 + 412 = 424 and y = 44 + 263 = 307.
        const int x = kGap + (i % kColumns) * (kThumbWidth + kGap);
        const int y = kTitle + (i / kColumns) * (thumbHeight + kLabel + kGap);
        painter.drawImage(QRect(x, y, kThumbWidth, thumbHeight), frames[i].second);
        painter.drawText(QRect(x, y + thumbHeight, kThumbWidth, kLabel), Qt::AlignCenter,
                         QStringLiteral("t = ") + progressLabel(frames[i].first));
    }
    return sheet;
}

} // namespace

int main(int argc, char** argv)
{
    // Has to come before QGuiApplication, which loads the platform plugin as it is constructed.
    // Offscreen lets the tool run without a display; a platform already set in the environment is
    // kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QStringList args = app.arguments();
    args.removeFirst();

    Options options;
    bool all = false;
    for (int i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        // Takes the argument after the current one and moves i onto it, so the loop does not read
        // it again as an option. At the end of the list it gives nullopt and leaves i alone.
        auto value = [&]() -> std::optional<QString> {
            if (i + 1 >= args.size())
                return std::nullopt;
            return args[++i];
        };
        if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == QLatin1String("--all")) {
            all = true;
        } else if (arg == QLatin1String("--over-static")) {
            options.overStatic = true;
        } else if (arg == QLatin1String("--out-only")) {
            options.outOnly = true;
        } else if (arg == QLatin1String("--name")) {
            const auto v = value();
            if (!v)
                return fail(QStringLiteral("--name needs a list of names"));
            for (const QString& name : v->split(QLatin1Char(','), Qt::SkipEmptyParts))
                options.names << name.trimmed();
        } else if (arg == QLatin1String("--out")) {
            const auto v = value();
            if (!v)
                return fail(QStringLiteral("--out needs a folder"));
            options.out = *v;
        } else if (arg == QLatin1String("--t")) {
            const auto v = value();
            // A missing value and a malformed one both end as nullopt and share one message.
            const auto ts = v ? parseProgress(*v) : std::nullopt;
            if (!ts)
                return fail(QStringLiteral("--t needs progress values between 0 and 1, e.g. 0.1,0.5,0.9"));
            options.ts = *ts;
        } else if (arg == QLatin1String("--size")) {
            const auto v = value();
            const auto size = v ? parseSize(*v) : std::nullopt;
            if (!size)
                return fail(QStringLiteral("--size needs WIDTHxHEIGHT between 16x16 and 7680x4320"));
            options.size = *size;
        } else if (arg == QLatin1String("--seed")) {
            const auto v = value();
            bool ok = false;
            // ok stays false when the value is missing, and toUInt clears it for text, negative
            // numbers and numbers too large for a uint.
            const uint seed = v ? v->toUInt(&ok) : 0;
            if (!ok)
                return fail(QStringLiteral("--seed needs a non-negative integer"));
            options.seed = seed;
        } else {
            return fail(QStringLiteral("unknown argument: ") + arg);
        }
    }
    // Replaces whatever --name collected, wherever the two stood on the command line.
    if (all)
        options.names = TransitionCatalogue::names();
    if (options.names.isEmpty())
        return fail(QStringLiteral("give --all or --name"));
    if (options.out.isEmpty())
        return fail(QStringLiteral("give --out DIR"));
    if (options.overStatic && options.outOnly)
        return fail(QStringLiteral("--over-static and --out-only exclude each other"));
    // Every name is checked before the folder is created, so a typo in the last one leaves nothing
    // behind on disk.
    for (const QString& name : options.names) {
        if (!knownName(name))
            return fail(QStringLiteral("unknown transition: ") + name);
    }
    if (!QDir().mkpath(options.out))
        return fail(QStringLiteral("cannot create ") + options.out);

    // Drawn once at the frame size and shared by all transitions, so their sheets can be compared
    // side by side.
    const QImage outgoing = tools::outgoingSample(options.size);
    const QImage incoming = tools::incomingSample(options.size);
    const QImage player = tools::playerSample(options.size);
    const QDir out(options.out);
    const QString mode = options.overStatic ? QStringLiteral(" (over a still layer)")
                         : options.outOnly  ? QStringLiteral(" (out only)")
                                            : QString();
    for (const QString& name : options.names) {
        QList<QPair<double, QImage>> frames;
        for (double t : options.ts) {
            const QImage frame = renderAt(options, name, t, outgoing, incoming, player);
            const QString file = out.filePath(name + QLatin1Char('-') + progressLabel(t) + QStringLiteral(".png"));
            // The format follows from the .png ending. A failed write ends the run with 1, and
            // files written earlier stay.
            if (!frame.save(file)) {
                std::fprintf(stderr, "transition-gallery: cannot write %s\n", qPrintable(file));
                return 1;
            }
            frames.append({t, frame});
        }
        const QString sheetFile = out.filePath(name + QStringLiteral("-sheet.png"));
        if (!contactSheet(name + mode, frames).save(sheetFile)) {
            std::fprintf(stderr, "transition-gallery: cannot write %s\n", qPrintable(sheetFile));
            return 1;
        }
        std::printf("%s\n", qPrintable(sheetFile));
    }
    return 0;
}

/*
 * Checks the choice between drawing on the GPU and in software. The renderer name, the override
 * and the device folder are all passed in as arguments, so no OpenGL context or real graphics card
 * is needed and the result is the same on any machine. decide() makes the choice once the renderer
 * is known. mayChooseGpu() has to guess it earlier from the override and a render node, which
 * hasRenderNode() looks for.
 */
#include "core/renderer_choice.h"

#include <QtTest>

using namespace qb;

class TestRendererChoice : public QObject {
    Q_OBJECT

private slots:
    void choiceFromRendererAndOverride_data();
    void choiceFromRendererAndOverride();
    void renderNodeTellsOfAGpu_data();
    void renderNodeTellsOfAGpu();
    void gpuPossibleBeforeTheApplication_data();
    void gpuPossibleBeforeTheApplication();
};

void TestRendererChoice::choiceFromRendererAndOverride_data()
{
    // A QVariant, because the column has to tell "no OpenGL" apart from a renderer whose name is
    // empty.
    QTest::addColumn<QVariant>("glRenderer");  // invalid: no OpenGL at all
    QTest::addColumn<QString>("override");
    QTest::addColumn<bool>("software");
    QTest::addColumn<QString>("reasonPart");

    const QVariant none;
    const QString llvmpipe = QStringLiteral("llvmpipe (LLVM 15.0.6, 256 bits)");
    QTest::newRow("no OpenGL") << none << "" << true << "no OpenGL";
    // A renderer without a name is treated like no OpenGL at all, down to the reason given.
    QTest::newRow("empty renderer string") << QVariant(QString()) << "" << true << "no OpenGL";
    QTest::newRow("llvmpipe") << QVariant(llvmpipe) << "" << true << "llvmpipe (LLVM 15.0.6, 256 bits), a software";
    QTest::newRow("softpipe") << QVariant(QStringLiteral("softpipe")) << "" << true << "software rasteriser";
    QTest::newRow("swrast") << QVariant(QStringLiteral("Mesa DRI swrast")) << "" << true << "software rasteriser";
    // The name is matched without regard to case and anywhere in the string.
    QTest::newRow("Gallium llvmpipe in capitals")
        << QVariant(QStringLiteral("Gallium 0.4 on LLVMPIPE")) << "" << true << "software rasteriser";
    QTest::newRow("Software Rasterizer")
        << QVariant(QStringLiteral("Software Rasterizer")) << "" << true << "software rasteriser";
    QTest::newRow("Microsoft Basic Render Driver")
        << QVariant(QStringLiteral("Microsoft Basic Render Driver")) << "" << true << "software rasteriser";
    QTest::newRow("GDI Generic") << QVariant(QStringLiteral("GDI Generic")) << "" << true << "software rasteriser";
    // Real GPUs often come with "Mesa" in the name too, as "Mesa DRI swrast" does above, so that
    // word alone must not lead to software.
    QTest::newRow("Intel")
        << QVariant(QStringLiteral("Mesa Intel(R) UHD Graphics 620 (KBL GT2)")) << "" << false << "OpenGL on Mesa Intel";
    QTest::newRow("NVIDIA") << QVariant(QStringLiteral("NVIDIA GeForce GTX 1650/PCIe/SSE2")) << "" << false
                            << "OpenGL on NVIDIA";
    QTest::newRow("Mali on a TV box") << QVariant(QStringLiteral("Mali-G31")) << "" << false << "Mali-G31";
    // From here on the override is set. A known one wins over the renderer in both directions.
    QTest::newRow("override software on a GPU")
        << QVariant(QStringLiteral("AMD Radeon RX 580")) << "software" << true << "QUILLBEAM_RENDERER=software";
    QTest::newRow("override gpu on llvmpipe") << QVariant(llvmpipe) << "gpu" << false << "QUILLBEAM_RENDERER=gpu";
    // Spaces around the override and capital letters do not matter, and "gpu" wins even when no
    // OpenGL was found.
    QTest::newRow("override gpu without OpenGL") << none << " GPU " << false << "QUILLBEAM_RENDERER=gpu";
    // An unknown word leaves the choice to the renderer, here llvmpipe and so software, but the
    // reason names it so that a typing mistake shows in the log.
    QTest::newRow("unknown override is ignored")
        << QVariant(llvmpipe) << "vulkan" << true << "QUILLBEAM_RENDERER=vulkan is neither software nor gpu";
}

void TestRendererChoice::choiceFromRendererAndOverride()
{
    QFETCH(QVariant, glRenderer);
    QFETCH(QString, override);
    QFETCH(bool, software);
    QFETCH(QString, reasonPart);
    // Turns the invalid QVariant into nullopt, while an empty string stays a value, so that both
    // cases reach decide() as they are.
    const std::optional<QString> renderer =
        glRenderer.isValid() ? std::optional<QString>(glRenderer.toString()) : std::nullopt;
    const RendererChoice choice = RendererChoice::decide(renderer, override);
    QCOMPARE(choice.isSoftware(), software);
    // Only a part is compared, so the rest of the wording can change without touching the rows.
    QVERIFY2(choice.reason.contains(reasonPart), qPrintable(choice.reason));
    // The log line must name the same choice as isSoftware(), followed by the reason in brackets.
    QVERIFY(choice.logLine().startsWith(QStringLiteral("🖥️ Renderer: ") + (software ? "software (" : "gpu (")));
}

void TestRendererChoice::renderNodeTellsOfAGpu_data()
{
    QTest::addColumn<QStringList>("files");  // empty and no "-": the folder is missing
    QTest::addColumn<bool>("gpu");
    QTest::newRow("no folder") << QStringList() << false;
    // "-" is not a file name. It only makes the list non-empty, so the folder is created and stays
    // empty.
    QTest::newRow("empty folder") << QStringList{"-"} << false;
    // A card node alone can come from a display device that cannot render, so it does not count as
    // a GPU.
    QTest::newRow("a card but no render node") << QStringList{"card0"} << false;
    QTest::newRow("a render node") << QStringList{"card0", "renderD128"} << true;
}

void TestRendererChoice::renderNodeTellsOfAGpu()
{
    QFETCH(QStringList, files);
    QFETCH(bool, gpu);
    // Stands in for the system's device folder and is removed at the end of each row.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString dri = dir.filePath(QStringLiteral("dri"));
    // Without any entry the folder is not made, which tests the path that does not exist.
    if (!files.isEmpty())
        QVERIFY(QDir().mkpath(dri));
    for (const QString& name : files) {
        if (name == QLatin1String("-"))
            continue;
        // An empty ordinary file is enough, so hasRenderNode() has to go by the name and not open
        // a device.
        QFile file(dri + QLatin1Char('/') + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QCOMPARE(RendererChoice::hasRenderNode(dri), gpu);
}

// Must agree with what atStartup() can choose: a "maybe" that is wrong either way costs a shared
// OpenGL context on a software machine, or videos drawn in software on a GPU.
void TestRendererChoice::gpuPossibleBeforeTheApplication_data()
{
    QTest::addColumn<QString>("override");
    QTest::addColumn<bool>("renderNode");
    QTest::addColumn<bool>("maybe");
    QTest::newRow("render node") << "" << true << true;
    QTest::newRow("no render node") << "" << false << false;
    // The override alone is enough, and it must be read as loosely as in decide(), with spaces and
    // capitals ignored.
    QTest::newRow("gpu without render node") << " GPU " << false << true;
    QTest::newRow("software on a render node") << "software" << true << false;
    // As in decide(), an unknown word counts as no override, so the render node decides.
    QTest::newRow("unknown override follows the node") << "vulkan" << true << true;
}

void TestRendererChoice::gpuPossibleBeforeTheApplication()
{
    QFETCH(QString, override);
    QFETCH(bool, renderNode);
    QFETCH(bool, maybe);
    QCOMPARE(RendererChoice::mayChooseGpu(override, renderNode), maybe);
}

// No application object is created, which fits a question that has to be answered before there is
// one.
QTEST_APPLESS_MAIN(TestRendererChoice)
#include "tst_renderer_choice.moc"

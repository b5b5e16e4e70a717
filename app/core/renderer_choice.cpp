/*
 * Chooses between software and GPU drawing from an environment override, the Linux render nodes
 * and the name OpenGL gives its renderer. atStartup() asks the cheap sources first and runs the
 * probe only when they leave the question open; decide() turns the findings into a backend and a
 * reason. mayChooseGpuHere() makes the same early checks without the probe, so both must read the
 * override alike or the early answer and the final choice drift apart.
 */
#include "core/renderer_choice.h"

#include <QDir>
#include <QtGui/qtguiglobal.h>
#if QT_CONFIG(opengl)
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#endif

#include <array>

namespace qb {

namespace {

const QString kSoftware = QStringLiteral("software");
const QString kGpu = QStringLiteral("gpu");

} // namespace

QString RendererChoice::logLine() const
{
    return QStringLiteral("🖥️ Renderer: %1 (%2)").arg(name(), reason);
}

bool RendererChoice::isSoftwareRasteriser(const QString& glRenderer)
{
    // Mesa's llvmpipe, softpipe and swrast, the software renderer of VirtualBox and VMware
    // guests ("SVGA3D; build ... LLVM"), and Windows' own fallback drivers.
    static const std::array<const char*, 7> kNames = {
        "llvmpipe", "softpipe", "swrast", "software rasterizer", "microsoft basic render driver",
        "gdi generic", "swiftshader",
    };
    // The names above are lower case and may stand anywhere in the string: "llvmpipe (LLVM 15.0.6,
    // 256 bits)" matches the first.
    const QString lower = glRenderer.toLower();
    for (const char* name : kNames) {
        if (lower.contains(QLatin1String(name)))
            return true;
    }
    return false;
}

RendererChoice RendererChoice::decide(const std::optional<QString>& glRenderer, const QString& override)
{
    const QString wanted = override.trimmed().toLower();
    if (wanted == kSoftware)
        return {Backend::Software, QStringLiteral("QUILLBEAM_RENDERER=software")};
    if (wanted == kGpu)
        return {Backend::Gpu, QStringLiteral("QUILLBEAM_RENDERER=gpu")};
    // Empty when no override is set, so adding it to the reasons below changes nothing then.
    const QString ignored = wanted.isEmpty()
                                ? QString()
                                : QStringLiteral("; QUILLBEAM_RENDERER=%1 is neither software nor gpu").arg(override.trimmed());
    // A blank renderer name counts as no OpenGL.
    if (!glRenderer || glRenderer->trimmed().isEmpty())
        return {Backend::Software, QStringLiteral("no OpenGL") + ignored};
    if (isSoftwareRasteriser(*glRenderer))
        return {Backend::Software, QStringLiteral("OpenGL is %1, a software rasteriser").arg(*glRenderer) + ignored};
    return {Backend::Gpu, QStringLiteral("OpenGL on %1").arg(*glRenderer) + ignored};
}

std::optional<QString> RendererChoice::probeOpenGlRenderer()
{
#if !QT_CONFIG(opengl)
    return std::nullopt;
#else
    QOpenGLContext context;
    if (!context.create())
        return std::nullopt;
    QOffscreenSurface surface;
    // The surface takes the format the context really got, which may differ from the one
    // requested; makeCurrent() needs the two to be compatible.
    surface.setFormat(context.format());
    surface.create();
    if (!surface.isValid() || !context.makeCurrent(&surface))
        return std::nullopt;
    // The string belongs to OpenGL, so it is copied while the context is still current. A null one
    // leaves the result empty, which decide() reads as no OpenGL.
    const auto* text = reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
    std::optional<QString> renderer;
    if (text)
        renderer = QString::fromUtf8(text);
    context.doneCurrent();
    return renderer;
#endif
}

bool RendererChoice::hasRenderNode(const QString& driFolder)
{
    // Device nodes such as renderD128 are not regular files, and QDir lists them only with the
    // System flag. A missing folder lists nothing and gives false.
    return !QDir(driFolder).entryList({QStringLiteral("renderD*")}, QDir::System | QDir::Files | QDir::NoDotAndDotDot)
                .isEmpty();
}

RendererChoice RendererChoice::atStartup()
{
    const QString override = qEnvironmentVariable("QUILLBEAM_RENDERER");
    const QString wanted = override.trimmed().toLower();
    // decide() returns on a valid override before it looks at the renderer, so none needs to be
    // probed.
    if (wanted == kSoftware || wanted == kGpu)
        return decide(std::nullopt, override);
#if defined(Q_OS_LINUX) && !defined(Q_OS_ANDROID)
    const QString dri = QStringLiteral("/dev/dri");
    if (!hasRenderNode(dri)) {
        RendererChoice choice = decide(std::nullopt, override);
        // The searched words must match those in decide(), or the reason would go on saying "no
        // OpenGL" where no probe was made.
        choice.reason.replace(QStringLiteral("no OpenGL"), QStringLiteral("no GPU: %1 has no render node").arg(dri));
        return choice;
    }
#endif
    return decide(probeOpenGlRenderer(), override);
}

bool RendererChoice::mayChooseGpu(const QString& override, bool renderNode)
{
    const QString wanted = override.trimmed().toLower();
    // The override wins over the hardware: "gpu" gives true even without a render node.
    if (wanted == kSoftware || wanted == kGpu)
        return wanted == kGpu;
    return renderNode;
}

bool RendererChoice::mayChooseGpuHere()
{
#if defined(Q_OS_LINUX) && !defined(Q_OS_ANDROID)
    const bool renderNode = hasRenderNode(QStringLiteral("/dev/dri"));
#else
    const bool renderNode = true; // only the probe can tell
#endif
    return mayChooseGpu(qEnvironmentVariable("QUILLBEAM_RENDERER"), renderNode);
}

} // namespace qb

#pragma once

#include <QString>

#include <optional>

namespace qb {

// How Qt Quick draws the player's window, decided once at start-up before the first window exists.
// Software: Qt Quick's own raster backend, which paints straight into the window; chosen where
// OpenGL is missing or is itself a software rasteriser (there every frame would be rasterised
// and then copied out again). Gpu: OpenGL on a real graphics processor.
// Layers that draw on their own (the video layer) ask this value which path to take.
struct RendererChoice {
    enum class Backend { Software, Gpu };

    Backend backend = Backend::Software;
    // Why, in a few words, for the log line.
    QString reason;

    bool isSoftware() const { return backend == Backend::Software; }
    QString name() const { return isSoftware() ? QStringLiteral("software") : QStringLiteral("gpu"); }
    // "🖥️ Renderer: software (OpenGL is llvmpipe (LLVM 15.0.6, 256 bits), a software rasteriser)"
    QString logLine() const;

    // Whether an OpenGL renderer string names a software rasteriser.
    static bool isSoftwareRasteriser(const QString& glRenderer);
    // The choice from the OpenGL renderer string (none: no OpenGL could be started) and the
    // QUILLBEAM_RENDERER override ("software" or "gpu"; empty: none; anything else is ignored
    // and said so in the reason).
    static RendererChoice decide(const std::optional<QString>& glRenderer, const QString& override);
    // The renderer string of an OpenGL context made and dropped at once; none when OpenGL cannot
    // be started. Needs the QGuiApplication. Starting OpenGL on a software rasteriser costs a
    // second and tens of megabytes that stay, so it is done only where a GPU may be.
    static std::optional<QString> probeOpenGlRenderer();
    // Whether a Linux device-node folder (/dev/dri) holds a GPU's render node; without one
    // OpenGL can only be a software rasteriser.
    static bool hasRenderNode(const QString& driFolder);
    // Decides from the override, else (on Linux) the render nodes, else the probe.
    static RendererChoice atStartup();
    // Whether atStartup() may choose the GPU, asked before the application exists (OpenGL
    // contexts that share textures with Qt Quick's must be asked for by then): not when the
    // override says "software" or a Linux machine has no render node (renderNode: false).
    static bool mayChooseGpu(const QString& override, bool renderNode);
    static bool mayChooseGpuHere();
};

} // namespace qb

#pragma once

#include <QSize>
#include <QtGui/qopengl.h>

namespace qb {

// One video picture drawn with OpenGL into a texture of the share group of Qt Quick's contexts,
// rows stored top first (as an uploaded QImage), RGBA8.
//
// Made and reused by the renderer that drew it; handed out as a std::shared_ptr whose deleter
// gives it back to that renderer (on the renderer's thread), so the texture stays valid while any
// view holds the picture, even after its player was released.
struct GlVideoPicture {
    GLuint texture = 0;
    QSize size;
    // Set by the renderer once the drawing is issued: a user waits for it on the GPU
    // (glWaitSync in its own context) before sampling the texture. Deleted by the renderer.
    GLsync drawn = nullptr;
    // Set by the last user when it lets go, if it has a current context of the share group: the
    // renderer waits for it on the GPU before drawing into the texture again, and deletes it.
    GLsync released = nullptr;
};

} // namespace qb

/*
 * Draws the test pictures with QPainter at whatever size is asked for, so no image files are
 * needed. Each function paints an opaque background over the whole new image first, then its marks
 * and text. Line widths, spacings and font sizes are derived from the size, with lower bounds that
 * keep them usable in very small frames.
 */
#include "sample_pictures.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>

#include <algorithm>

namespace qb::tools {

namespace {

// Two thirds of the height, so 540 gives a 360-pixel letter. It changes the painter's font and
// pen, so callers draw it last.
void letter(QPainter& painter, QSize size, const QString& text, QColor colour)
{
    QFont font;
    font.setPixelSize(std::max(8, size.height() * 2 / 3));
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(colour);
    painter.drawText(QRect(QPoint(0, 0), size), Qt::AlignCenter, text);
}

} // namespace

QImage outgoingSample(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, size.width(), size.height());
    gradient.setColorAt(0, QColor(0xC0, 0x39, 0x2B));
    gradient.setColorAt(1, QColor(0xF3, 0x9C, 0x12));
    painter.fillRect(image.rect(), gradient);
    painter.setPen(QPen(QColor(255, 255, 255, 90), std::max(1, size.width() / 480)));
    // 960 wide gives 60-pixel squares, as the same step serves both directions. The minimum of 8
    // also keeps the step above zero, without which the loops would never end.
    const int step = std::max(8, size.width() / 16);
    for (int x = 0; x < size.width(); x += step)
        painter.drawLine(x, 0, x, size.height());
    for (int y = 0; y < size.height(); y += step)
        painter.drawLine(0, y, size.width(), y);
    letter(painter, size, QStringLiteral("A"), QColor(255, 255, 255, 220));
    return image;
}

QImage incomingSample(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // Runs from bottom left to top right, across the outgoing picture's diagonal.
    QLinearGradient gradient(0, size.height(), size.width(), 0);
    gradient.setColorAt(0, QColor(0x1A, 0x23, 0x7E));
    gradient.setColorAt(1, QColor(0x00, 0xAC, 0xC1));
    painter.fillRect(image.rect(), gradient);
    painter.setPen(QPen(QColor(255, 255, 255, 80), std::max(1, size.width() / 320)));
    painter.setBrush(Qt::NoBrush);
    const QPointF centre(size.width() / 2.0, size.height() / 2.0);
    // At 960x540 the radii are 54, 121, 188 and so on; running up to the width carries the rings
    // into the corners.
    for (int r = size.height() / 10; r < size.width(); r += std::max(6, size.height() / 8))
        painter.drawEllipse(centre, r, r);
    letter(painter, size, QStringLiteral("B"), QColor(255, 235, 59, 230));
    return image;
}

QImage playerSample(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(0x10, 0x3A, 0x30));
    QPainter painter(&image);
    QFont font;
    font.setPixelSize(std::max(8, size.height() / 6));
    painter.setFont(font);
    painter.setPen(QColor(255, 255, 255, 120));
    painter.drawText(image.rect(), Qt::AlignCenter, QStringLiteral("VIDEO"));
    return image;
}

} // namespace qb::tools

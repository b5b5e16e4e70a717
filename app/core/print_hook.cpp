#include "print_hook.h"

#include "app_log.h"

#include <QByteArray>

#include <atomic>
#include <cstdio>

namespace qb {

namespace {

// Qt's message handler is a plain function pointer with no room for user data, so the function has to
// find the hook it belongs to somewhere static. This pointer is that one place: it names the hook that
// is currently installed, and is atomic because Qt calls the handler from whichever thread prints.
std::atomic<PrintHook*> g_currentHook{nullptr};

} // namespace

PrintHook::PrintHook(AppLog& log)
    : m_log(log)
{
    m_previousHook = g_currentHook.exchange(this);
    m_previousHandler = qInstallMessageHandler(&PrintHook::handleMessage);
}

PrintHook::~PrintHook()
{
    qInstallMessageHandler(m_previousHandler);
    g_currentHook.store(m_previousHook);
}

QString PrintHook::cutForPrint(const QString& message)
{
    return AppLog::cutMessage(message, kMaxPrintLength);
}

void PrintHook::handleMessage(QtMsgType /*type*/, const QMessageLogContext& /*context*/, const QString& message)
{
    // Fatal messages need nothing special here: Qt aborts once the handler returns.
    if (PrintHook* hook = g_currentHook.load())
        hook->deliver(message);
}

void PrintHook::deliver(const QString& message)
{
    try {
        const QString text = cutForPrint(message);
        m_log.add(text);
        // One write per line, so lines printed by several threads at once do not interleave.
        const QByteArray out = text.toUtf8() + '\n';
        std::fwrite(out.constData(), 1, static_cast<size_t>(out.size()), stdout);
        std::fflush(stdout);
    } catch (...) {
        // A failing print must not take the printing code down with it.
    }
}

} // namespace qb

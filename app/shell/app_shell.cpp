#include "app_shell.h"

#include "core/app_text.h"
#include "navigator.h"
#include "screen_flow.h"

namespace qb {

AppShell::AppShell(Navigator& navigator, ScreenFlow& flow, AppText& texts, QObject* parent)
    : QObject(parent)
    , m_navigator(navigator)
    , m_flow(flow)
    , m_texts(texts)
{
}

} // namespace qb

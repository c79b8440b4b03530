/*
 * Formats progress and passes it, like console and log-file text, to the host window first and
 * then to the matching callback, skipping whichever is null.
 */
#include "AdvanceNotifier.h"

void CAdvanceNotifier::NotifyProgress(long percent)
{
    // Starting from 0, reports of 0, 10, 10, 5, 11 send only 10 and 11; a second operation on the
    // same object needs the mark set back.
    if (percent <= m_lLastPercent) return;
    m_lLastPercent = percent;
    m_strMessage.Format("%s\n%s\n%ld", m_strTitle.c_str(), m_strStep.c_str(), percent);
    if (m_hWnd) m_hWnd->SendAdvanceMessage(WM_ADVANCE_PROGRESS, 0, reinterpret_cast<intptr_t>(m_strMessage.c_str()));
    if (m_pfnProgress) m_pfnProgress(m_strMessage.c_str());
}

void CAdvanceNotifier::ConsoleMessage(const char* text)
{
    if (m_hWnd) m_hWnd->SendAdvanceMessage(WM_ADVANCE_CONSOLE, 0, reinterpret_cast<intptr_t>(text));
    if (m_pfnConsole) m_pfnConsole(text);
}

void CAdvanceNotifier::LogfileMessage(const char* text)
{
    if (m_hWnd) m_hWnd->SendAdvanceMessage(WM_ADVANCE_LOGFILE, 0, reinterpret_cast<intptr_t>(text));
    if (m_pfnLogfile) m_pfnLogfile(text);
}

void CAdvanceNotifier::SendToWindow(unsigned message, intptr_t lParam)
{
    if (m_hWnd) m_hWnd->SendAdvanceMessage(message, 0, lParam);
}

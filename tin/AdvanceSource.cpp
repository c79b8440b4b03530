/*
 * Turns counts of work units into percentages for the attached notifier. AdvanceNotifyStartEx sets
 * the total and zeroes the position, AdvanceNotify or AdvanceNotifyPercent moves it, and
 * AdvanceNotifyEnd reports 100. An optional macro task encloses such steps: while it is active,
 * progress within a step also moves the overall percentage. Counting goes on without a notifier,
 * but nothing is sent. The last percentages live in the notifier, so sources that share one share
 * them too.
 */
#include "AdvanceSource.h"

#include "Qztin2ResourceState.h"

void CAdvanceSource::SetAdvanceNotifier(CAdvanceNotifier* notifier) { m_pNotifier = notifier; }

void CAdvanceSource::reportPercent(long percent)
{
    if (m_pNotifier) m_pNotifier->NotifyProgress(percent);
}

void CAdvanceSource::reportMacro(long percent)
{
    // The macro percentage must grow strictly: after 37, another 37 or a 30 is dropped.
    if (!m_pNotifier || percent <= m_pNotifier->m_lLastMacroPercent) return;
    m_pNotifier->m_lLastMacroPercent = percent;
    m_pNotifier->SendToWindow(WM_ADVANCE_MACRO_PROGRESS, percent);
}

void CAdvanceSource::announceStep()
{
    // There is no null check here, so the caller must have a notifier. The message is built in the
    // notifier's own string because the window receives only its address.
    CAdvanceNotifier& n = *m_pNotifier;
    n.m_strMessage.Format("%s\n%s\n%ld", n.m_strTitle.c_str(), n.m_strStep.c_str(), 0L);
    if (n.m_hWnd) n.m_hWnd->SendAdvanceMessage(WM_ADVANCE_PROGRESS, 0, reinterpret_cast<intptr_t>(n.m_strMessage.c_str()));
    if (n.m_pfnProgress) n.m_pfnProgress(n.m_strMessage.c_str());
}

void CAdvanceSource::AdvanceNotify(int units)
{
    m_nPosition += units;
    if (!m_pNotifier || m_nTotal <= 0) return;
    const long p = static_cast<long>(m_nPosition * 100.0 / m_nTotal);
    reportPercent(p);
    if (m_bMacroActive && m_nMacroTotal > 0) {
        // Finished macro steps plus this step's share: with 4 macro steps, 1 done and this one at
        // 50, it gives 25 + 12 = 37. The division p / m_nMacroTotal is between whole numbers, so
        // 12.5 becomes 12.
        const long m = static_cast<long>(m_nMacroPosition * 100.0 / m_nMacroTotal + static_cast<double>(p / m_nMacroTotal));
        reportMacro(m);
    }
}

void CAdvanceSource::AdvanceNotifyPercent(int percent)
{
    m_nPosition = percent;
    if (!m_pNotifier || m_nTotal <= 0) return;
    reportPercent(percent);
    if (m_bMacroActive && m_nMacroTotal > 0) {
        const long m = static_cast<long>(m_nMacroPosition * 100.0 / m_nMacroTotal + static_cast<double>(percent / m_nMacroTotal));
        reportMacro(m);
    }
}

void CAdvanceSource::AdvanceNotifyStart(int total, unsigned titleId, unsigned textId)
{
    AdvanceNotifyStartEx(total, titleId, textId, nullptr);
}

void CAdvanceSource::AdvanceNotifyStart(int total, const char* title, const char* text)
{
    AdvanceNotifyStartEx(total, title, text, nullptr);
}

void CAdvanceSource::AdvanceNotifyStartEx(int total, unsigned titleId, unsigned textId, const char* extra)
{
    // Texts come from the string table current on this thread.
    const CString title = titleId ? LoadResourceString(titleId) : CString();
    const CString text = textId ? LoadResourceString(textId) : CString();
    AdvanceNotifyStartEx(total, titleId ? title.c_str() : nullptr, textId ? text.c_str() : nullptr, extra);
}

void CAdvanceSource::AdvanceNotifyStartEx(int total, const char* title, const char* text, const char* extra)
{
    m_nTotal = total;
    m_nPosition = 0;
    if (!m_pNotifier) return;
    CAdvanceNotifier& n = *m_pNotifier;
    // A new title drops the former step text; without one the old title stays and heads the new
    // step's message.
    if (title) {
        n.m_strTitle = title;
        n.m_strStep.Empty();
        n.m_lLastPercent = -1;
    }
    if (text) {
        if (extra) n.m_strStep.Format("%s %s", text, extra);
        else n.m_strStep = text;
        n.m_lLastPercent = 0;
        announceStep();
    }
    n.m_lLastPercent = 0;
    n.m_lLastMacroPercent = 0;
}

void CAdvanceSource::AdvanceNotifyEnd()
{
    if (!m_pNotifier || m_nTotal <= 0 || m_pNotifier->m_lLastPercent >= 100) return;
    reportPercent(100);
}

void CAdvanceSource::AdvanceNotifyMacroStart(int steps, unsigned titleId)
{
    const CString title = titleId ? LoadResourceString(titleId) : CString();
    AdvanceNotifyMacroStart(steps, titleId ? title.c_str() : nullptr);
}

void CAdvanceSource::AdvanceNotifyMacroStart(int steps, const char* title)
{
    m_nMacroTotal = steps;
    m_bMacroActive = TRUE;
    m_nMacroPosition = 0;
    if (!m_pNotifier || !title) return;
    m_pNotifier->SendToWindow(WM_ADVANCE_MACRO_START, reinterpret_cast<intptr_t>(title));
    if (m_pNotifier->m_lLastMacroPercent < 0) {
        m_pNotifier->m_lLastMacroPercent = 0;
        m_pNotifier->SendToWindow(WM_ADVANCE_MACRO_PROGRESS, 0);
    }
}

void CAdvanceSource::AdvanceNotifyMacro(int steps)
{
    m_nMacroPosition += steps;
    if (!m_pNotifier || m_nMacroTotal <= 0) return;
    reportMacro(static_cast<long>(m_nMacroPosition * 100.0 / m_nMacroTotal));
}

void CAdvanceSource::AdvanceNotifyMacroClose()
{
    m_bMacroActive = FALSE;
    if (!m_pNotifier) return;
    // The 100 goes out before the end message, so a task closed early still shows as complete.
    if (m_pNotifier->m_lLastMacroPercent < 100) {
        m_pNotifier->m_lLastMacroPercent = 100;
        m_pNotifier->SendToWindow(WM_ADVANCE_MACRO_PROGRESS, 100);
    }
    m_pNotifier->SendToWindow(WM_ADVANCE_MACRO_END, 0);
}

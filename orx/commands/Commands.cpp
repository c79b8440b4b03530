/*
 * Forwards a running command's progress and messages to one process-wide notifier, and splits
 * command lines into positional arguments and options. Steps add up in shared static counters that
 * give the percentage; the last percentage kept in the notifier decides whether a closing 100 is
 * still due.
 */
#include "Commands.h"

CAdvanceNotifier* CCommands::m_pAdvanceNotifier = nullptr;
int CCommands::m_AdvanceMax = 0;
int CCommands::m_AdvancePos = 0;

const char* CCommands::Banner()
{
    return "Qzorx vector data commands\nCopyright (C) the Vortana3D developers\n\n";
}

void CCommands::AdvanceNotify(int n)
{
    // Counted before the check, so the position advances even without a notifier.
    m_AdvancePos += n;
    if (m_AdvanceMax <= 0 || !m_pAdvanceNotifier) return;
    // The cast drops the fraction: 2 of 3 steps give 66.
    const double percent = m_AdvancePos * 100.0 / m_AdvanceMax;
    m_pAdvanceNotifier->NotifyProgress(static_cast<int32_t>(percent));
}

void CCommands::AdvanceNotifyStart()
{
    if (!m_pAdvanceNotifier) return;
    // A 100 left from an earlier run would keep AdvanceNotifyEnd silent.
    m_pAdvanceNotifier->m_lLastPercent = 0;
    m_pAdvanceNotifier->m_lLastMacroPercent = 0;
}

void CCommands::AdvanceNotifyEnd()
{
    if (!m_pAdvanceNotifier || m_pAdvanceNotifier->m_lLastPercent >= 100) return;
    m_pAdvanceNotifier->NotifyProgress(100);
}

void CCommands::ConsoleMessage(const char* text)
{
    if (m_pAdvanceNotifier) m_pAdvanceNotifier->ConsoleMessage(text);
}

void CCommands::LogfileMessage(const char* text)
{
    if (m_pAdvanceNotifier) m_pAdvanceNotifier->LogfileMessage(text);
}

void CCommands::ParseCommandArguments(int argc, char** argv, CStringArray& arguments, CMapStringToString& options)
{
    arguments.RemoveAll();
    options.RemoveAll();
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (!a || !*a) continue;
        // A non-empty text makes a[1] readable, at worst its terminator; "-5" stays positional.
        const bool letter = (a[1] >= 'A' && a[1] <= 'Z') || (a[1] >= 'a' && a[1] <= 'z');
        if (a[0] == '-' && letter) {
            const CString name = a + 1;
            CString value;
            if (i + 1 < argc) {
                // The next argument is consumed even when it starts with '-': "-A -B" stores "-B"
                // under A.
                value = argv[++i] ? argv[i] : "";
                // Keywords and numbers compare upper-cased; a path keeps its
                // case, or it would name another file.
                if (name != "O") value.MakeUpper();
            }
            options.SetAt(name, value);
        } else {
            arguments.Add(a);
        }
    }
}

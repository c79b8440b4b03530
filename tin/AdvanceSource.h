// Base of the objects that report progress to a CAdvanceNotifier: counts
// the units of one step and, optionally, the steps of an enclosing overall
// task, and passes a percentage on only when it grows.
#pragma once

#include "AdvanceNotifier.h"
#include "TinExport.h"

class QZTIN2_API CAdvanceSource {
public:
    CAdvanceSource() = default;
    CAdvanceSource(const CAdvanceSource&) = default;
    CAdvanceSource& operator=(const CAdvanceSource&) = default;

    virtual void SetAdvanceNotifier(CAdvanceNotifier* notifier);
    virtual void AdvanceNotify(int units);
    virtual void AdvanceNotifyPercent(int percent);
    // Titles and texts by string-table id (0: none) or as texts (null: none).
    virtual void AdvanceNotifyStart(int total, unsigned titleId, unsigned textId);
    virtual void AdvanceNotifyStart(int total, const char* title, const char* text);
    virtual void AdvanceNotifyStartEx(int total, unsigned titleId, unsigned textId, const char* extra);
    virtual void AdvanceNotifyStartEx(int total, const char* title, const char* text, const char* extra);
    virtual void AdvanceNotifyEnd();
    virtual void AdvanceNotifyMacroStart(int steps, unsigned titleId);
    virtual void AdvanceNotifyMacroStart(int steps, const char* title);
    virtual void AdvanceNotifyMacro(int steps);
    virtual void AdvanceNotifyMacroClose();

    CAdvanceNotifier* GetAdvanceNotifier() const { return m_pNotifier; }
    int GetTotal() const { return m_nTotal; }
    int GetPosition() const { return m_nPosition; }
    int GetMacroTotal() const { return m_nMacroTotal; }
    int GetMacroPosition() const { return m_nMacroPosition; }
    BOOL IsMacroActive() const { return m_bMacroActive; }

protected:
    CAdvanceNotifier* m_pNotifier = nullptr;
    int m_nTotal = 0;
    int m_nPosition = 0;
    int m_nMacroTotal = 0;
    int m_nMacroPosition = 0;
    BOOL m_bMacroActive = FALSE;

private:
    void reportPercent(long percent);
    void reportMacro(long percent);
    void announceStep();
};

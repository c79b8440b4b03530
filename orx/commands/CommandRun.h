// The frame that every command runs in: the start time, the notifier, the
// banner, the parameter echo on console and log, the object-model
// initialisation, the guard that turns whatever is thrown into the report of
// the command's family, and the result.
//
//     CCommandRun run(pNotifier);             // start time, notifier, banner
//     run.Echo(consoleText, logText);          // echo, then CoInitialize
//     return run.Guard(family, [&] { ... return 1; });
//
// CoUninitialize runs exactly once: at ReleaseCom or when the frame ends.
#pragma once

#include <functional>
#include <memory>

#include "Apartment.h"
#include "CString.h"
#include "Commands.h"

class QZORX_API CCommandRun {
public:
    // Which failure report a caught exception gets.
    enum Family {
        // The conversions, ANT2SQL, SHP2ORA: every report names the feature.
        Conversion,
        // Maintenance commands reporting other exceptions as "Exception:".
        MaintenanceException,
        // Maintenance commands reporting them as "Generic exception:".
        MaintenanceGeneric,
    };

    explicit CCommandRun(CAdvanceNotifier* notifier);
    ~CCommandRun();
    CCommandRun(const CCommandRun&) = delete;
    CCommandRun& operator=(const CCommandRun&) = delete;

    // The start-time text, taken when the frame began.
    const CString& StartTime() const { return m_strStart; }

    // Console and log echo of the parameters, then the object model is
    // initialised on the calling thread.
    void Echo(const CString& console, const CString& log);

    // Runs the work; what it throws is reported as the family says (the
    // feature number is read when the report is made) and gives 0.
    int Guard(Family family, const std::function<int()>& work);
    // The feature number that the conversion reports name.
    long m_lFeature = 0;

    // A message for the user: to the console after a line feed, to the log
    // unchanged.
    static void Report(const char* text);
    // The same text unchanged to both.
    static void Both(const char* text);
    static void Console(const char* text);
    static void Log(const char* text);

    // Progress of N steps: position 0, maximum N, nothing sent yet.
    static void ProgressStart(long steps);
    // n more steps done.
    static void ProgressStep(int n = 1);
    // 100 percent unless already sent.
    static void ProgressEnd();

    // Ends the object-model initialisation now (once).
    void ReleaseCom() { m_Com.reset(); }

    // The four-line detail of a database error, as both outputs get it.
    static CString DatabaseErrorDetail(const class CAdoException& e);
    // Date and time text of a moment, the form of the start time.
    static CString TimeText(double oleDate);

    // "All features" for an empty selection, the selection otherwise.
    static CString SelectionText(const char* whereClause);
    // "Ignore errors" for GO, "Stop at first error" for every other value.
    static CString ErrorModeText(int errorMode);
    // A null text counts as empty.
    static CString Text(const char* text) { return text ? CString(text) : CString(); }

private:
    CString m_strStart;
    std::unique_ptr<ComApartmentScope> m_Com;
};

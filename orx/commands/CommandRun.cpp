/*
 * Carries one command run from its start to its result, with its console and log output, progress
 * and error reports. The constructor notes the start time, hands the notifier to CCommands and
 * prints the banner; Echo writes the opening texts and sets up COM; Guard runs the work and turns
 * an exception into a report and the result 0. Output and progress pass through CCommands, which
 * also holds the progress position and maximum.
 */
#include "CommandRun.h"

#include <exception>

#include "AdoException.h"
#include "DateTime.h"
#include "Exception.h"

CCommandRun::CCommandRun(CAdvanceNotifier* notifier)
{
    m_strStart = TimeText(OleDateNow());
    CCommands::m_pAdvanceNotifier = notifier;
    Console(CCommands::Banner());
}

CCommandRun::~CCommandRun()
{
    ReleaseCom();
}

CString CCommandRun::TimeText(double oleDate)
{
    return OleDateToText(oleDate);
}

// Besides writing the two texts, this opens the COM scope, so work that needs COM must come after
// it.
void CCommandRun::Echo(const CString& console, const CString& log)
{
    Console(console);
    Log(log);
    m_Com = std::make_unique<ComApartmentScope>();
}

// Position and maximum are set before the notification, so the start is announced with this run's
// values.
void CCommandRun::ProgressStart(long steps)
{
    CCommands::m_AdvancePos = 0;
    CCommands::m_AdvanceMax = static_cast<int>(steps);
    CCommands::AdvanceNotifyStart();
}

void CCommandRun::ProgressStep(int n)
{
    CCommands::AdvanceNotify(n);
}

void CCommandRun::ProgressEnd()
{
    CCommands::AdvanceNotifyEnd();
}

void CCommandRun::Console(const char* text)
{
    CCommands::ConsoleMessage(text);
}

void CCommandRun::Log(const char* text)
{
    CCommands::LogfileMessage(text);
}

void CCommandRun::Both(const char* text)
{
    Console(text);
    Log(text);
}

// Only the console gets the extra line feed in front; the log takes the text as it is.
void CCommandRun::Report(const char* text)
{
    Console(CString("\n") + text);
    Log(text);
}

CString CCommandRun::SelectionText(const char* whereClause)
{
    return whereClause && *whereClause ? CString(whereClause) : CString("All features");
}

// Any mode other than ORX_ERRORMODE_GO reads as stopping.
CString CCommandRun::ErrorModeText(int errorMode)
{
    return errorMode == ORX_ERRORMODE_GO ? "Ignore errors" : "Stop at first error";
}

CString CCommandRun::DatabaseErrorDetail(const CAdoException& e)
{
    CString text;
    text.Format("%s\n%s\n%s\n%s\n\n", TimeText(e.m_time.Value()).c_str(), e.m_szSource, e.m_szMessage,
                e.m_szDescription);
    return text;
}

namespace {

// The message of a framework exception as the reports take it: at most 1022
// characters.
CString FrameworkMessage(const CException& e)
{
    // One byte more than the 1022 characters, for the terminating NUL.
    char buffer[1023];
    buffer[0] = '\0';
    e.GetErrorMessage(buffer, sizeof buffer);
    return buffer;
}

CString LimitedMessage(const char* text)
{
    CString message = text ? text : "";
    return message.GetLength() > 1022 ? message.Left(1022) : message;
}

}  // namespace

// Runs the work and returns its result, or 0 after reporting an exception. Conversion reports name
// the feature in m_lFeature, so the work must keep that current.
int CCommandRun::Guard(Family family, const std::function<int()>& work)
{
    // Each report: its heading (a message for the user), then what follows
    // to both outputs unchanged.
    auto heading = [&](const CString& conversion, const CString& maintenance) {
        Report(family == Conversion ? conversion : maintenance);
    };
    auto feature = [&](const char* rest) {
        CString text;
        text.Format("\nError while processing feature %ld:\n\n%s", m_lFeature, rest);
        return text;
    };
    auto otherException = [&](const CString& message) {
        CString text;
        if (family == Conversion) text = feature((message + "\n\n").c_str());
        else if (family == MaintenanceException) text.Format("\nException:\n\n%s\n\n", message.c_str());
        else text.Format("\nGeneric exception:\n\n%s\n\n", message.c_str());
        Report(text);
    };
    int result = 0;
    try {
        result = work();
    } catch (const CAdoException& e) {
        heading(feature(""), "\nDatabase error:\n\n");
        Both(DatabaseErrorDetail(e));
        result = 0;
    } catch (const CException* e) {
        otherException(e ? FrameworkMessage(*e) : CString());
        // An exception thrown by pointer belongs to the handler, so it is deleted once its message
        // has been copied; a null pointer gives an empty message.
        delete e;
        result = 0;
    } catch (const CException& e) {
        otherException(FrameworkMessage(e));
        result = 0;
    } catch (const std::exception& e) {
        otherException(LimitedMessage(e.what()));
        result = 0;
    } catch (...) {
        heading(feature("Generic error.\n\n"), "\nGeneric error.\n\n");
        result = 0;
    }
    // Reached after success and after a handled exception alike.
    ReleaseCom();
    return result;
}

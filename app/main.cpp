#include <QApplication>
#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "app/modern_app_window.h"
#include "databases/load_databases.h"

namespace {

// The only text the program ever writes to a standard stream.
void report_startup_failure(const char* step, const char* error) {
    std::fprintf(stderr, "velmora: start-up failed at %s: %s\n", step, error);
    std::fflush(stderr);
}

// The toolkit ends the process with abort() after a fatal message; while the
// window is not yet shown, that must become a plain report and exit code 1.
// One handler per step, so the handler itself knows where start-up stands.
template <const char* Step>
void startup_message_handler(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtFatalMsg) {
        report_startup_failure(Step, message.toLocal8Bit().constData());
        std::_Exit(1);
    }
}

// Once the window is up the toolkit's chatter is still nobody's business; a
// fatal message keeps its default ending.
void running_message_handler(QtMsgType, const QMessageLogContext&, const QString&) {}

constexpr char STEP_LOAD[] = "step 1 (load the databases)";
constexpr char STEP_APPLICATION[] = "step 2 (create the application object)";
constexpr char STEP_WINDOW[] = "step 3 (create the main window)";
constexpr char STEP_SHOW[] = "step 4 (show the main window)";

}  // namespace

int main(int argc, char* argv[]) {
    const char* step = STEP_LOAD;
    try {
        velmora::load_databases();

        step = STEP_APPLICATION;
        qInstallMessageHandler(startup_message_handler<STEP_APPLICATION>);
        QApplication app(argc, argv);

        step = STEP_WINDOW;
        qInstallMessageHandler(startup_message_handler<STEP_WINDOW>);
        velmora::ModernAppWindow window;

        step = STEP_SHOW;
        qInstallMessageHandler(startup_message_handler<STEP_SHOW>);
        window.show();

        qInstallMessageHandler(running_message_handler);
        step = nullptr;
        // Leaving this scope destroys the window before the application; the
        // window waits for a scan still running before its worker goes.
        return app.exec();
    } catch (const std::exception& error) {
        if (step == nullptr) {
            throw;  // not a start-up failure
        }
        report_startup_failure(step, error.what());
    } catch (...) {
        if (step == nullptr) {
            throw;
        }
        report_startup_failure(step, "unknown error");
    }
    return 1;
}

// The real program, started as a child process the way a user starts it.

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <string>

#include "databases/load_databases.h"
#include "databases/templates.h"

#ifdef VELMORA_WITH_X11
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#endif

namespace {

QByteArray file_bytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray template_bytes(const velmora::Database& database) {
    return QByteArray::fromStdString(velmora::serialize_database(*database));
}

bool start_program(QProcess& program, const QString& working_dir, const QString& platform,
                   const QStringList& arguments = {}) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    // Under the leak checker its summary of suppressed system-library leaks
    // would land on the program's standard error, which must stay empty.
    const QString leak_options = environment.value(QStringLiteral("LSAN_OPTIONS"));
    environment.insert(QStringLiteral("LSAN_OPTIONS"),
                       leak_options + QStringLiteral(":print_suppressions=0"));
    program.setProcessEnvironment(environment);
    program.setWorkingDirectory(working_dir);
    program.start(QStringLiteral(VELMORA_PROGRAM), arguments);
    return program.waitForStarted(60'000);
}

#ifdef VELMORA_WITH_X11

// The program's top-level window on the X server, once it is mapped.
class XServer {
  public:
    XServer() : display_(XOpenDisplay(nullptr)) {}
    ~XServer() {
        if (display_ != nullptr) {
            XCloseDisplay(display_);
        }
    }
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    bool connected() const { return display_ != nullptr; }

    // A viewable top-level window titled `title`, or 0.
    Window find_viewable(const QByteArray& title) {
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        Window found = 0;
        if (XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count) ==
            0) {
            return 0;
        }
        for (unsigned int i = 0; i < count && found == 0; ++i) {
            XWindowAttributes attributes;
            if (XGetWindowAttributes(display_, children[i], &attributes) != 0 &&
                attributes.map_state == IsViewable && title_of(children[i]) == title) {
                found = children[i];
            }
        }
        if (children != nullptr) {
            XFree(children);
        }
        return found;
    }

    // What a window manager's close button sends.
    void request_close(Window window) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] =
            static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display_, window, False, NoEventMask, &event);
        XFlush(display_);
    }

  private:
    QByteArray title_of(Window window) {
        Atom type = 0;
        int format = 0;
        unsigned long length = 0;
        unsigned long remaining = 0;
        unsigned char* data = nullptr;
        const Atom name = XInternAtom(display_, "_NET_WM_NAME", False);
        QByteArray title;
        if (XGetWindowProperty(display_, window, name, 0, 1024, False, AnyPropertyType, &type,
                               &format, &length, &remaining, &data) == Success &&
            data != nullptr) {
            title = QByteArray(reinterpret_cast<const char*>(data), static_cast<int>(length));
        }
        if (data != nullptr) {
            XFree(data);
        }
        return title;
    }

    Display* display_;
};

// Polls until the program's window is viewable, or the program has ended.
Window wait_for_window(XServer& server, QProcess& program) {
    const QDeadlineTimer patience(std::chrono::seconds(60));
    while (!patience.hasExpired() && program.state() == QProcess::Running) {
        if (const Window window = server.find_viewable("Velmora"); window != 0) {
            return window;
        }
        QTest::qWait(20);
    }
    return 0;
}

#endif

}  // namespace

class StartupTest : public QObject {
    Q_OBJECT

  private slots:
    void failedApplicationObjectEndsWithReport();
    void firstStartWritesBothFilesBeforeTheWindow();
    void unwritableDirectoryStillShowsTheWindow();
};

void StartupTest::failedApplicationObjectEndsWithReport() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QProcess program;
    QVERIFY(start_program(program, dir.path(), QStringLiteral("nonexistent")));
    QVERIFY(program.waitForFinished(60'000));

    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 1);
    const QString report = QString::fromLocal8Bit(program.readAllStandardError());
    QVERIFY2(report.contains(QStringLiteral("step 2")), qPrintable(report));
    QVERIFY2(report.contains(QStringLiteral("platform plugin")), qPrintable(report));
    // The toolkit's own warnings before its fatal message stay out of it.
    QVERIFY2(!report.contains(QStringLiteral("Could not find")), qPrintable(report));
    QVERIFY(program.readAllStandardOutput().isEmpty());
    // The databases come first, so they are there although nothing was shown.
    QCOMPARE(file_bytes(dir.filePath("drives_db.json")), template_bytes(velmora::TEMPLATE_DRIVES));
    QCOMPARE(file_bytes(dir.filePath("atip_db.json")), template_bytes(velmora::TEMPLATE_ATIP));
}

void StartupTest::firstStartWritesBothFilesBeforeTheWindow() {
#ifdef VELMORA_WITH_X11
    XServer server;
    if (!server.connected()) {
        QSKIP("no X server to show the window on");
    }
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QProcess program;
    // An unknown style is the toolkit's to complain about, not ours to print.
    QVERIFY(start_program(program, dir.path(), QStringLiteral("xcb"),
                          {QStringLiteral("-style"), QStringLiteral("no-such-style")}));

    const Window window = wait_for_window(server, program);
    QVERIFY2(window != 0, program.readAllStandardError().constData());
    QCOMPARE(file_bytes(dir.filePath("drives_db.json")), template_bytes(velmora::TEMPLATE_DRIVES));
    QCOMPARE(file_bytes(dir.filePath("atip_db.json")), template_bytes(velmora::TEMPLATE_ATIP));

    server.request_close(window);
    QVERIFY(program.waitForFinished(60'000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    QCOMPARE(program.readAllStandardError(), QByteArray());
    QCOMPARE(program.readAllStandardOutput(), QByteArray());
#else
    QSKIP("built without X11");
#endif
}

void StartupTest::unwritableDirectoryStillShowsTheWindow() {
#ifdef VELMORA_WITH_X11
    XServer server;
    if (!server.connected()) {
        QSKIP("no X server to show the window on");
    }
    // Not writable even for root, unlike a directory with its write bits off.
    const QString unwritable = QStringLiteral("/proc");
    QProcess program;
    QVERIFY(start_program(program, unwritable, QStringLiteral("xcb"),
                          {QStringLiteral("--not-an-option"), QStringLiteral("extra")}));

    const Window window = wait_for_window(server, program);
    QVERIFY2(window != 0, program.readAllStandardError().constData());
    QVERIFY(!QFile::exists(unwritable + QStringLiteral("/drives_db.json")));

    server.request_close(window);
    QVERIFY(program.waitForFinished(60'000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    QCOMPARE(program.readAllStandardError(), QByteArray());
#else
    QSKIP("built without X11");
#endif
}

QTEST_GUILESS_MAIN(StartupTest)
#include "startup_test.moc"

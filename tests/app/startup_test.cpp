// The real program, started as a child process the way a user starts it.

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <string>

#include "databases/load_databases.h"
#include "databases/templates.h"

#if defined(VELMORA_WITH_X11)
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#elif defined(Q_OS_WIN)
#include <windows.h>
#endif

namespace {

QByteArray file_bytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray template_bytes(const velmora::Database& database) {
    return QByteArray::fromStdString(velmora::serialize_database(*database));
}

// The program under test: the one of this build, or a copy of it elsewhere that
// a caller names (the folder gathered for Windows users).
QString program_path() {
    const QString named = qEnvironmentVariable("VELMORA_PROGRAM_UNDER_TEST");
    if (!named.isEmpty()) {
        return named;
    }
#ifdef Q_OS_WIN
    // Built into one folder with its tests and the DLLs of both.
    return QCoreApplication::applicationDirPath() + QStringLiteral("/velmora.exe");
#else
    return QStringLiteral(VELMORA_PROGRAM);
#endif
}

// The toolkit's platform that shows real windows here.
#ifdef Q_OS_WIN
const QString WINDOWED_PLATFORM = QStringLiteral("windows");
#else
const QString WINDOWED_PLATFORM = QStringLiteral("xcb");
#endif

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
    program.start(program_path(), arguments);
    return program.waitForStarted(60'000);
}

#if defined(VELMORA_WITH_X11)

// The program's top-level windows on the X server, once they are mapped.
class Desktop {
  public:
    Desktop() : display_(XOpenDisplay(nullptr)) {}
    ~Desktop() {
        if (display_ != nullptr) {
            XCloseDisplay(display_);
        }
    }
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    using Id = Window;

    bool connected() const { return display_ != nullptr; }

    // A viewable top-level window of process `pid`, or 0.
    Window find_viewable(qint64 pid) {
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
                attributes.map_state == IsViewable && pid_of(children[i]) == pid) {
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

    QString title_of(Window window) {
        return QString::fromUtf8(property(window, "_NET_WM_NAME", AnyPropertyType));
    }

  private:
    qint64 pid_of(Window window) {
        const QByteArray pid = property(window, "_NET_WM_PID", XA_CARDINAL);
        long value = 0;
        if (pid.size() != sizeof value) {
            return -1;
        }
        std::memcpy(&value, pid.constData(), sizeof value);
        return value;
    }

    QByteArray property(Window window, const char* name, Atom wanted) {
        Atom type = 0;
        int format = 0;
        unsigned long length = 0;
        unsigned long remaining = 0;
        unsigned char* data = nullptr;
        QByteArray bytes;
        if (XGetWindowProperty(display_, window, XInternAtom(display_, name, False), 0, 1024, False,
                               wanted, &type, &format, &length, &remaining, &data) == Success &&
            data != nullptr) {
            // Items of format 32 arrive as longs.
            const std::size_t item = format == 32 ? sizeof(long) : std::size_t(format / 8);
            bytes = QByteArray(reinterpret_cast<const char*>(data),
                               static_cast<qsizetype>(length * item));
        }
        if (data != nullptr) {
            XFree(data);
        }
        return bytes;
    }

    Display* display_;
};

#elif defined(Q_OS_WIN)

// The program's top-level window on the Windows desktop, once it is visible.
class Desktop {
  public:
    using Id = HWND;

    bool connected() const { return GetDesktopWindow() != nullptr; }

    // A visible top-level window of process `pid`, or null.
    HWND find_viewable(qint64 pid) {
        struct Search {
            DWORD pid;
            HWND found;
        } search{static_cast<DWORD>(pid), nullptr};
        EnumWindows(
            [](HWND window, LPARAM context) -> BOOL {
                auto* s = reinterpret_cast<Search*>(context);
                DWORD owner = 0;
                GetWindowThreadProcessId(window, &owner);
                if (owner == s->pid && IsWindowVisible(window)) {
                    s->found = window;
                    return FALSE;
                }
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&search));
        return search.found;
    }

    QString title_of(HWND window) {
        wchar_t title[256] = {};
        const int length = GetWindowTextW(window, title, 256);
        return QString::fromWCharArray(title, length);
    }

    // What the close button of the window's frame sends.
    void request_close(HWND window) { PostMessageW(window, WM_CLOSE, 0, 0); }
};

#endif

#if defined(VELMORA_WITH_X11) || defined(Q_OS_WIN)
#define VELMORA_WITH_DESKTOP

// Polls until a window of the program is viewable, or the program has ended.
Desktop::Id wait_for_window(Desktop& desktop, QProcess& program) {
    const QDeadlineTimer patience(std::chrono::seconds(60));
    while (!patience.hasExpired() && program.state() == QProcess::Running) {
        if (const Desktop::Id window = desktop.find_viewable(program.processId()); window) {
            return window;
        }
        QTest::qWait(20);
    }
    return {};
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
#ifdef VELMORA_WITH_DESKTOP
    // No window of any kind on the way out: a message box would also keep the
    // program from ending by itself.
    Desktop desktop;
    Desktop::Id shown{};
    while (!program.waitForFinished(20) && program.state() == QProcess::Running && !shown) {
        if (desktop.connected()) {
            shown = desktop.find_viewable(program.processId());
        }
    }
    if (shown) {
        QFAIL(qPrintable(QStringLiteral("a window appeared: ") + desktop.title_of(shown)));
    }
#endif
    QVERIFY(program.state() == QProcess::NotRunning || program.waitForFinished(60'000));

    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 1);
    const QString report = QString::fromLocal8Bit(program.readAllStandardError());
    // One report, and nothing before it.
    QVERIFY2(report.startsWith(QStringLiteral("velmora: start-up failed at step 2 ")),
             qPrintable(report));
    QCOMPARE(report.count(QStringLiteral("velmora: ")), 1);
    QVERIFY2(report.contains(QStringLiteral("platform plugin")), qPrintable(report));
    // The toolkit's own warnings before its fatal message stay out of it.
    QVERIFY2(!report.contains(QStringLiteral("Could not find")), qPrintable(report));
    QVERIFY(program.readAllStandardOutput().isEmpty());
    // The databases come first, so they are there although nothing was shown.
    QCOMPARE(file_bytes(dir.filePath("drives_db.json")), template_bytes(velmora::TEMPLATE_DRIVES));
    QCOMPARE(file_bytes(dir.filePath("atip_db.json")), template_bytes(velmora::TEMPLATE_ATIP));
}

void StartupTest::firstStartWritesBothFilesBeforeTheWindow() {
#ifdef VELMORA_WITH_DESKTOP
    Desktop desktop;
    if (!desktop.connected()) {
        QSKIP("no display to show the window on");
    }
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QProcess program;
    // An unknown style is the toolkit's to complain about, not ours to print.
    QVERIFY(start_program(program, dir.path(), WINDOWED_PLATFORM,
                          {QStringLiteral("-style"), QStringLiteral("no-such-style")}));

    const Desktop::Id window = wait_for_window(desktop, program);
    QVERIFY2(window, program.readAllStandardError().constData());
    QCOMPARE(desktop.title_of(window), QStringLiteral("Velmora"));
    QCOMPARE(file_bytes(dir.filePath("drives_db.json")), template_bytes(velmora::TEMPLATE_DRIVES));
    QCOMPARE(file_bytes(dir.filePath("atip_db.json")), template_bytes(velmora::TEMPLATE_ATIP));

    desktop.request_close(window);
    QVERIFY(program.waitForFinished(60'000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    QCOMPARE(program.readAllStandardError(), QByteArray());
    QCOMPARE(program.readAllStandardOutput(), QByteArray());
#else
    QSKIP("built without a desktop to look at");
#endif
}

void StartupTest::unwritableDirectoryStillShowsTheWindow() {
#ifdef VELMORA_WITH_X11
    Desktop desktop;
    if (!desktop.connected()) {
        QSKIP("no X server to show the window on");
    }
    // Not writable even for root, unlike a directory with its write bits off.
    const QString unwritable = QStringLiteral("/proc");
    QProcess program;
    QVERIFY(start_program(program, unwritable, WINDOWED_PLATFORM,
                          {QStringLiteral("--not-an-option"), QStringLiteral("extra")}));

    const Window window = wait_for_window(desktop, program);
    QVERIFY2(window != 0, program.readAllStandardError().constData());
    QVERIFY(!QFile::exists(unwritable + QStringLiteral("/drives_db.json")));

    desktop.request_close(window);
    QVERIFY(program.waitForFinished(60'000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    QCOMPARE(program.readAllStandardError(), QByteArray());
#else
    // Windows has no directory that an administrator cannot write by its nature,
    // as /proc is for root.
    QSKIP("needs an X server and a directory that not even root can write");
#endif
}

QTEST_GUILESS_MAIN(StartupTest)
#include "startup_test.moc"

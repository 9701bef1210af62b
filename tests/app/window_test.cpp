// The main window as the user meets it, with the fake platform layer standing
// in for the drive.

#include <QApplication>
#include <QDir>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>
#include <cstring>
#include <thread>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

#include "app/modern_app_window.h"
#include "tests/fake/fake_windows_io.h"

using velmora::ModernAppWindow;
using velmora::ScanResult;
namespace fake_io = velmora::fake_io;

namespace {

// The run button's captions while idle and while a scan is in flight. display_results is expected
// to put the idle one back.
const QString IDLE_CAPTION = QStringLiteral("Опросить привод через SPTI шину");
const QString BUSY_CAPTION = QStringLiteral("Прямой опрос контроллера лазера...");
// The exact sheets expected on the grade label, compared as whole strings, so any change in
// spacing or property order fails.
const QString GREEN = QStringLiteral("color: #00ff66; font-weight: bold;");
const QString CYAN = QStringLiteral("color: #00d2ff; font-weight: bold;");
const QString ORANGE = QStringLiteral("color: #ffaa00; font-weight: bold;");

// The widgets of a layout, top to bottom.
QList<QWidget*> widgets_of(QLayout* layout) {
    // An item with no widget, such as a spacer or stretch, adds a null here, so the ordered
    // comparisons in builtWindow fail if one is added.
    QList<QWidget*> widgets;
    for (int i = 0; i < layout->count(); ++i) {
        widgets.append(layout->itemAt(i)->widget());
    }
    return widgets;
}

// Returns the first label whose text matches exactly, or null. Callers turn null into a failure
// with QVERIFY.
QLabel* label_with_text(const ModernAppWindow& window, const QString& text) {
    for (QLabel* label : window.findChildren<QLabel*>()) {
        if (label->text() == text) {
            return label;
        }
    }
    return nullptr;
}

// A listed disc, found only by the second request: the first answer carries
// no lead-in time.
fake_io::Script listed_disc(bool hold) {
    // Both answers are 100 zero bytes, with only bytes 4 and 5 of the second set. A scan over this
    // script shows matrix 97m24s01f. With hold set, the tests pair it with wait_until_held and
    // release to keep the worker inside the drive call.
    fake_io::Script script;
    script.caption = {velmora::windows_io::DriveCaption::Kind::Text, "FAKE DVD-RW"};
    fake_io::Answer no_lead_in;
    no_lead_in.data.assign(100, 0);
    fake_io::Answer disc_information;
    disc_information.data.assign(100, 0);
    disc_information.data[4] = 97;
    disc_information.data[5] = 24;
    script.answers = {no_lead_in, disc_information};
    script.hold_pass_through = hold;
    return script;
}

#ifdef Q_OS_WIN

// While it lives, the toolkit's own calls of CreateThread fail as the system
// fails them when it has no room for a thread. No stack size does that here:
// Windows rounds a small one up, and a 64-bit process has room for the largest
// that the toolkit can ask for. So the entry of the toolkit DLL's import table
// through which it calls CreateThread points at a stand-in for that long.
class ThreadCreationRefused {
  public:
    // If Qt6Core.dll is not loaded or has no import of CreateThread by name, entry_ stays null,
    // nothing is patched and armed() reports false.
    ThreadCreationRefused()
        : entry_(import_entry(GetModuleHandleW(L"Qt6Core.dll"), "CreateThread")) {
        if (entry_ != nullptr) {
            original_ = swap(reinterpret_cast<ULONG_PTR>(&refuse));
        }
    }
    // Writes the saved address back, so the refusal lasts exactly as long as this object's scope.
    ~ThreadCreationRefused() {
        if (entry_ != nullptr) {
            swap(original_);
        }
    }
    // A copy would write the saved address back a second time from its own destructor.
    ThreadCreationRefused(const ThreadCreationRefused&) = delete;
    ThreadCreationRefused& operator=(const ThreadCreationRefused&) = delete;

    bool armed() const { return entry_ != nullptr; }

  private:
    // Has CreateThread's signature so it can occupy the slot. It fails the way the system does: a
    // null handle plus a last error for the caller to read.
    static HANDLE WINAPI refuse(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE, LPVOID,
                                DWORD, LPDWORD) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }

    // The import table page is made writable for the single store and then given back the
    // protection it had before. Returns the address that was in the slot.
    ULONG_PTR swap(ULONG_PTR value) {
        DWORD protection = 0;
        VirtualProtect(entry_, sizeof *entry_, PAGE_READWRITE, &protection);
        const ULONG_PTR previous = *entry_;
        *entry_ = value;
        VirtualProtect(entry_, sizeof *entry_, protection, &protection);
        return previous;
    }

    // The import table entry of `module` for `function`, or null.
    static ULONG_PTR* import_entry(HMODULE module, const char* function) {
        if (module == nullptr) {
            return nullptr;
        }
        // From the module base, the DOS header's e_lfanew leads to the NT headers. Their import
        // directory lists one descriptor per imported DLL, ending with a descriptor whose Name is
        // zero.
        auto* const base = reinterpret_cast<BYTE*>(module);
        const auto* const nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(
            base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
        const IMAGE_DATA_DIRECTORY& imports =
            nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
        for (auto* dll =
                 reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
             dll->Name != 0; ++dll) {
            // OriginalFirstThunk names each import and FirstThunk holds the address actually
            // called. The two arrays run in parallel, so they advance together and a name match
            // returns the slot in the second.
            const auto* name =
                reinterpret_cast<const IMAGE_THUNK_DATA*>(base + dll->OriginalFirstThunk);
            auto* entry = reinterpret_cast<IMAGE_THUNK_DATA*>(base + dll->FirstThunk);
            for (; name->u1.AddressOfData != 0; ++name, ++entry) {
                // Imports by ordinal carry no name and are skipped. The name comparison is exact
                // and case-sensitive.
                if (!IMAGE_SNAP_BY_ORDINAL(name->u1.Ordinal) &&
                    std::strcmp(
                        reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + name->u1.AddressOfData)
                            ->Name,
                        function) == 0) {
                    return &entry->u1.Function;
                }
            }
        }
        return nullptr;
    }

    ULONG_PTR* entry_;
    ULONG_PTR original_ = 0;
};

#endif

// Starts `worker` in a way the system refuses, so that the toolkit's own start
// fails as it does when the system has no room for another thread.
void start_as_the_system_refuses(QThread& worker) {
#ifdef Q_OS_WIN
    // The refusal covers only this block, so the worker's start fails and later starts do not. A
    // failing QVERIFY returns from this helper only, and the test is still marked failed.
    const ThreadCreationRefused refused;
    QVERIFY(refused.armed());
    velmora::start_worker(worker);
#else
    // A stack below the least that POSIX threads accept.
    worker.setStackSize(1);
    velmora::start_worker(worker);
#endif
}

// grab renders the whole window through Qt's painting rather than reading the screen. mapTo turns
// the widget-relative point into window coordinates.
QColor pixel_at(QWidget& window, QWidget* widget, QPoint inside_widget) {
    const QImage image = window.grab().toImage();
    return image.pixelColor(widget->mapTo(&window, inside_widget));
}

}  // namespace

class WindowTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void builtWindow();
    void styleSheetText();
    void styleReachesOnlyItsTargets();
    void reportBoxRefusesTyping();
    void displayedResult();
    void gradeColour_data();
    void gradeColour();
    void resultsInSuccession();
    void scanThroughTheButton();
    void failedScanShowsItsReport();
    void refusedThreadGivesTheButtonBack();
    void threadOverBeforeTheStartReturnsKeepsItsResult();
    void closingDuringScanWaitsForTheWorker();
    void closingTheWindowEndsTheLoopWithZero();

  private:
    // Scratch working directory for the whole run. previous_dir_ holds the original, which
    // cleanupTestCase restores.
    QTemporaryDir work_dir_;
    QString previous_dir_;
};

void WindowTest::initTestCase() {
    // Each scan loads the databases from the working directory and may write
    // them there; keep that out of the build tree.
    QVERIFY(work_dir_.isValid());
    previous_dir_ = QDir::currentPath();
    QVERIFY(QDir::setCurrent(work_dir_.path()));
}

void WindowTest::init() {
    // Clears the fake's script and records before each test, so the call counts and handle counts
    // checked below belong to that test alone.
    fake_io::reset();
    // "Destroyed while thread is still running" and its kin.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("QThread")));
}

void WindowTest::cleanupTestCase() { QDir::setCurrent(previous_dir_); }

void WindowTest::builtWindow() {
    ModernAppWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // The window keeps a fixed size: resizing it larger or smaller both leave it at 560 by 520.
    QCOMPARE(window.windowTitle(), QStringLiteral("Velmora"));
    QCOMPARE(window.size(), QSize(560, 520));
    window.resize(800, 700);
    QCOMPARE(window.size(), QSize(560, 520));
    window.resize(300, 200);
    QCOMPARE(window.size(), QSize(560, 520));

    // The title and report heading have no members, so they are found by text. The count of six
    // labels confirms these two and the four card labels are all there are.
    QLabel* title = label_with_text(window, QStringLiteral("Анализатор CD-R для Hi-End Audio-CD"));
    QLabel* rec_label =
        label_with_text(window, QStringLiteral("Экспертное аудиофильское заключение:"));
    QVERIFY(title);
    QVERIFY(rec_label);
    QCOMPARE(window.lbl_drive->text(), QStringLiteral("Привод: Ожидание сканирования..."));
    QCOMPARE(window.lbl_matrix->text(), QStringLiteral("Матрица (ATIP): \u2014"));
    QCOMPARE(window.lbl_vendor->text(), QStringLiteral("Производитель: \u2014"));
    QCOMPARE(window.lbl_grade->text(), QStringLiteral("Класс аудио-качества: \u2014"));
    QCOMPARE(window.txt_rec->toPlainText(),
             QStringLiteral("Вставьте чистую CD-R болванку в оптический привод вашего ПК и "
                            "нажмите кнопку ниже."));
    QCOMPARE(window.btn_run->text(), IDLE_CAPTION);
    QVERIFY(window.btn_run->isEnabled());
    QCOMPARE(window.findChildren<QLabel*>().size(), 6);

    // The central layout stacks title, card, heading, report and button in that order. The card
    // holds the four result labels in the order they are filled.
    QCOMPARE(widgets_of(window.centralWidget()->layout()),
             (QList<QWidget*>{title, window.card, rec_label, window.txt_rec, window.btn_run}));
    QCOMPARE(widgets_of(window.card->layout()),
             (QList<QWidget*>{window.lbl_drive, window.lbl_matrix, window.lbl_vendor,
                              window.lbl_grade}));
    QCOMPARE(window.centralWidget()->layout()->spacing(), 14);
    QCOMPARE(window.centralWidget()->layout()->contentsMargins(), QMargins(22, 22, 22, 22));

    struct ExpectedFont {
        QLabel* label;
        int point_size;
        bool bold;
    };
    for (const ExpectedFont& expected :
         {ExpectedFont{title, 15, true}, ExpectedFont{window.lbl_drive, 11, false},
          ExpectedFont{window.lbl_matrix, 11, false}, ExpectedFont{window.lbl_vendor, 11, false},
          ExpectedFont{window.lbl_grade, 11, true}, ExpectedFont{rec_label, 11, true}}) {
        const QFont font = expected.label->font();
        QCOMPARE(font.family(), QStringLiteral("Segoe UI"));
        QCOMPARE(font.pointSize(), expected.point_size);
        QCOMPARE(font.bold(), expected.bold);
    }

    // Before any result the grade label has no sheet of its own. display_results gives it one of
    // GREEN, CYAN or ORANGE.
    QCOMPARE(rec_label->styleSheet(), QStringLiteral("color: #00d2ff;"));
    QVERIFY(window.lbl_grade->styleSheet().isEmpty());
    QVERIFY(!window.thread);
}

void WindowTest::styleSheetText() {
    // Written out from the design independently of the code's own literal.
    const QList<QPair<int, QString>> lines = {
        {12, "QMainWindow { background-color: #161616; }"},
        {12, "QLabel { color: #ffffff; font-family: 'Segoe UI'; }"},
        {12, "QPushButton {"},
        {16, "background-color: #0078d4; color: white; border-radius: 6px;"},
        {16, "padding: 12px; font-size: 14px; font-weight: bold; font-family: 'Segoe UI';"},
        {12, "}"},
        {12, "QPushButton:hover { background-color: #1086e2; }"},
        {12, "QPushButton:disabled { background-color: #444444; color: #888888; }"},
        {12,
         "QFrame#card { background-color: #222222; border: 1px solid #333333; border-radius: "
         "8px; }"},
        {12,
         "QTextEdit { background-color: #1a1a1a; color: #f0f0f0; border: 1px solid #333333; "
         "border-radius: 6px; font-size: 13px; font-family: 'Segoe UI'; line-height: 1.4; }"},
    };
    // The expected sheet starts with a newline. Each line gets its count of leading spaces and a
    // newline, and eight trailing spaces follow. Its length, 756, is also checked on its own.
    QString expected = QStringLiteral("\n");
    for (const auto& [indent, text] : lines) {
        expected += QString(indent, QLatin1Char(' ')) + text + QLatin1Char('\n');
    }
    expected += QString(8, QLatin1Char(' '));

    ModernAppWindow window;
    QCOMPARE(window.styleSheet(), expected);
    QCOMPARE(window.styleSheet().size(), 756);
}

void WindowTest::styleReachesOnlyItsTargets() {
    ModernAppWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QList<QFrame*> named_card;
    for (QFrame* frame : window.findChildren<QFrame*>()) {
        if (frame->objectName() == QStringLiteral("card")) {
            named_card.append(frame);
        }
    }
    // Only one frame carries the name that the QFrame#card selector matches, so no other frame
    // picks up the card's look.
    QCOMPARE(named_card, QList<QFrame*>{window.card});

    // Rendered colours: the card's own background inside its border, the
    // window's around it, and the labels drawn over whatever lies beneath.
    QCOMPARE(pixel_at(window, window.card, QPoint(4, window.card->height() / 2)),
             QColor(0x22, 0x22, 0x22));
    // (5, 5) lies in the central layout's 22-pixel margin. The card sample sits 4 pixels in at mid
    // height, inside the 1-pixel border and clear of the 8-pixel corners. The label sample shows
    // the card's colour, so labels paint no background of their own.
    QCOMPARE(pixel_at(window, window.centralWidget(), QPoint(5, 5)), QColor(0x16, 0x16, 0x16));
    QCOMPARE(pixel_at(window, window.lbl_drive, QPoint(window.lbl_drive->width() - 10, 0)),
             QColor(0x22, 0x22, 0x22));
    QCOMPARE(pixel_at(window, window.btn_run, QPoint(8, window.btn_run->height() / 2)),
             QColor(0x00, 0x78, 0xd4));
    // Disabling the button switches it to the :disabled rule. grab renders the current state, so
    // the second sample follows at once.
    window.btn_run->setEnabled(false);
    QCOMPARE(pixel_at(window, window.btn_run, QPoint(8, window.btn_run->height() / 2)),
             QColor(0x44, 0x44, 0x44));
}

void WindowTest::reportBoxRefusesTyping() {
    ModernAppWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QString before = window.txt_rec->toPlainText();

    // Read-only is checked directly, and then by typing and a backspace with focus on the box: the
    // text must stay as it was.
    QVERIFY(window.txt_rec->isReadOnly());
    window.txt_rec->setFocus();
    QTest::keyClicks(window.txt_rec, QStringLiteral("abc"));
    QTest::keyClick(window.txt_rec, Qt::Key_Backspace);
    QCOMPARE(window.txt_rec->toPlainText(), before);
}

void WindowTest::displayedResult() {
    ModernAppWindow window;
    // The busy state is set by hand, so the checks below show that display_results alone
    // re-enables the button and restores its caption.
    window.btn_run->setEnabled(false);
    window.btn_run->setText(BUSY_CAPTION);

    window.display_results(ScanResult{"ASUS SDRW-08D2S-U", "\u2014", "Неизвестен", "Не определен",
                                      "Первая строка.\nВторая строка <b>как есть</b>."});

    QCOMPARE(window.lbl_drive->text(), QStringLiteral("Привод: ASUS SDRW-08D2S-U"));
    QCOMPARE(window.lbl_matrix->text(), QStringLiteral("Матрица (ATIP): \u2014"));
    QCOMPARE(window.lbl_vendor->text(), QStringLiteral("Производитель: Неизвестен"));
    QCOMPARE(window.lbl_grade->text(), QStringLiteral("Класс аудио-качества: Не определен"));
    QCOMPARE(window.lbl_grade->styleSheet(), ORANGE);
    QVERIFY(window.btn_run->isEnabled());
    QCOMPARE(window.btn_run->text(), IDLE_CAPTION);
    // setText decides plain against rich text by itself; a report with no
    // markup keeps its line breaks.
    QCOMPARE(window.txt_rec->document()->blockCount(), 2);
}

// Each row gives a grade and the colour it must get. Any text containing "Premium" is green,
// wherever it stands. Otherwise text containing "Высокое", even inside a longer word, is cyan.
// Everything else is orange: other letter cases, a first letter spelled with a Latin character,
// and the empty text.
void WindowTest::gradeColour_data() {
    QTest::addColumn<QString>("grade");
    QTest::addColumn<QString>("sheet");

    QTest::newRow("reference disc") << "Premium / Эталон" << GREEN;
    QTest::newRow("budget disc") << "Среднее / Бюджетное" << ORANGE;
    QTest::newRow("mid grade") << "Среднее" << ORANGE;
    QTest::newRow("default grade") << "Не определен" << ORANGE;
    QTest::newRow("unlisted disc") << "Требуется ручной тест" << ORANGE;
    QTest::newRow("high, at the start") << "Высокое / Надёжное" << CYAN;
    QTest::newRow("high, inside a word run") << "ОченьВысокоекачество" << CYAN;
    QTest::newRow("both words, high first") << "Высокое, почти Premium" << GREEN;
    QTest::newRow("premium in small letters") << "premium" << ORANGE;
    QTest::newRow("premium in capitals") << "PREMIUM" << ORANGE;
    QTest::newRow("high in small letters") << "высокое" << ORANGE;
    QTest::newRow("high in capitals") << "ВЫСОКОЕ" << ORANGE;
    QTest::newRow("high in Latin look-alikes") << "Bысокое" << ORANGE;
    QTest::newRow("empty") << "" << ORANGE;
}

void WindowTest::gradeColour() {
    QFETCH(QString, grade);
    QFETCH(QString, sheet);

    ModernAppWindow window;
    // Starts from DEFAULT_RESULT so the rows differ only in grade. The label shows that grade
    // verbatim after its prefix.
    ScanResult result = velmora::DEFAULT_RESULT;
    result.grade = grade.toStdString();
    window.display_results(result);

    QCOMPARE(window.lbl_grade->text(), QStringLiteral("Класс аудио-качества: ") + grade);
    QCOMPARE(window.lbl_grade->styleSheet(), sheet);
}

void WindowTest::resultsInSuccession() {
    ModernAppWindow window;
    window.display_results(ScanResult{"Первый привод", "97m24s01f", "Taiyo Yuden (Japan)",
                                      "Premium / Эталон", "Первый отчёт."});
    // The second result below replaces every field and turns the grade from green back to orange,
    // so nothing of the first call lingers.
    QCOMPARE(window.lbl_grade->styleSheet(), GREEN);

    window.display_results(ScanResult{"Второй привод", "97m15s01f", "Moser Baer (India)",
                                      "Среднее / Бюджетное", "Второй отчёт."});
    QCOMPARE(window.lbl_drive->text(), QStringLiteral("Привод: Второй привод"));
    QCOMPARE(window.lbl_matrix->text(), QStringLiteral("Матрица (ATIP): 97m15s01f"));
    QCOMPARE(window.lbl_vendor->text(), QStringLiteral("Производитель: Moser Baer (India)"));
    QCOMPARE(window.lbl_grade->styleSheet(), ORANGE);
    QCOMPARE(window.txt_rec->toPlainText(), QStringLiteral("Второй отчёт."));
}

void WindowTest::scanThroughTheButton() {
    // The held script stops the worker inside the drive call until release, keeping the scan in
    // flight for the checks below.
    fake_io::reset(listed_disc(/*hold=*/true));
    ModernAppWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QString prompt = window.txt_rec->toPlainText();

    QTest::mouseClick(window.btn_run, Qt::LeftButton);
    QVERIFY(!window.btn_run->isEnabled());
    QCOMPARE(window.btn_run->text(), BUSY_CAPTION);
    QVERIFY(window.thread);
    auto* const worker = window.thread.get();
    QSignalSpy delivered(worker, &velmora::DeviceInterfaceScannerThread::result_ready);

    // Once held, the worker is surely inside the drive call. The second click lands on the
    // disabled button and must change neither the worker nor the labels.
    QVERIFY(fake_io::wait_until_held(std::chrono::seconds(10)));
    // A second click while the drive is busy must not start another scan.
    QTest::mouseClick(window.btn_run, Qt::LeftButton);
    QCOMPARE(window.thread.get(), worker);
    QCOMPARE(window.lbl_drive->text(), QStringLiteral("Привод: Ожидание сканирования..."));
    QCOMPARE(window.txt_rec->toPlainText(), prompt);

    fake_io::release();
    // Waits up to ten seconds for the worker's thread to end. The result has been signalled by
    // then, but its delivery to the window is still queued.
    QVERIFY(worker->wait(10'000));
    // The worker is done, but the window may only change from its own event
    // loop, never from the worker's thread.
    QCOMPARE(window.lbl_drive->text(), QStringLiteral("Привод: Ожидание сканирования..."));
    QVERIFY(!window.btn_run->isEnabled());

    // QTRY_VERIFY spins the event loop until the queued result is applied, and that is what
    // re-enables the button.
    QTRY_VERIFY(window.btn_run->isEnabled());
    QCOMPARE(window.btn_run->text(), IDLE_CAPTION);
    QCOMPARE(delivered.size(), 1);
    const auto result = delivered.front().front().value<ScanResult>();
    QCOMPARE(window.lbl_drive->text(), QStringLiteral("Привод: FAKE DVD-RW"));
    QCOMPARE(window.lbl_matrix->text(), QStringLiteral("Матрица (ATIP): 97m24s01f"));
    QCOMPARE(window.lbl_vendor->text(), QStringLiteral("Производитель: Taiyo Yuden (Japan)"));
    QCOMPARE(window.lbl_grade->text(), QStringLiteral("Класс аудио-качества: Premium / Эталон"));
    QCOMPARE(window.lbl_grade->styleSheet(), GREEN);
    QCOMPARE(window.txt_rec->toPlainText(), QString::fromStdString(result.rec));
    QVERIFY(!result.rec.starts_with("Критическая ошибка"));
    // One open per scan, and every handle opened has been closed.
    QCOMPARE(fake_io::calls_of(fake_io::Function::Open).size(), std::size_t{1});
    QCOMPARE(fake_io::open_handles(), 0);

    // The next scan gets a worker of its own.
    fake_io::reset(listed_disc(/*hold=*/false));
    QTest::mouseClick(window.btn_run, Qt::LeftButton);
    QVERIFY(window.thread.get() != nullptr);
    QTRY_VERIFY(window.btn_run->isEnabled());
    QCOMPARE(window.lbl_matrix->text(), QStringLiteral("Матрица (ATIP): 97m24s01f"));
    // The count starts again from the reset, so this one open is the second scan's own.
    QCOMPARE(fake_io::calls_of(fake_io::Function::Open).size(), std::size_t{1});
}

void WindowTest::failedScanShowsItsReport() {
    // No answers are scripted and the open itself fails. The report is this message after the
    // fixed prefix, the caption still reaches the drive label, and the matrix stays a dash.
    fake_io::Script script;
    script.caption = {velmora::windows_io::DriveCaption::Kind::Text, "FAKE DVD-RW"};
    script.open_failure = "Отказано в доступе.";
    fake_io::reset(script);
    ModernAppWindow window;

    QTest::mouseClick(window.btn_run, Qt::LeftButton);
    QTRY_VERIFY(window.btn_run->isEnabled());

    QCOMPARE(window.lbl_drive->text(), QStringLiteral("Привод: FAKE DVD-RW"));
    QCOMPARE(window.lbl_matrix->text(), QStringLiteral("Матрица (ATIP): \u2014"));
    QCOMPARE(window.lbl_grade->styleSheet(), ORANGE);
    QCOMPARE(window.txt_rec->toPlainText(),
             QStringLiteral("Критическая ошибка выполнения: Отказано в доступе."));
}

void WindowTest::refusedThreadGivesTheButtonBack() {
    int starts = 0;
    // The window takes the function that starts its worker. Here the first start is refused and
    // the second runs normally; starts counts both calls.
    ModernAppWindow window([&starts](QThread& worker) {
        if (++starts == 1) {
            start_as_the_system_refuses(worker);
        } else {
            velmora::start_worker(worker);
        }
    });
    // A failed thread start makes Qt log a critical message. It is expected here, so it is not
    // reported as a fault.
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("^QThread::start")));

    QTest::mouseClick(window.btn_run, Qt::LeftButton);

    QTRY_VERIFY(window.btn_run->isEnabled());
    QCOMPARE(window.btn_run->text(), IDLE_CAPTION);
    // A refused start shows the default result with a report of its own. The fake records no call
    // at all, so the drive was never touched.
    QCOMPARE(window.lbl_drive->text(), QStringLiteral("Привод: Привод не найден"));
    QCOMPARE(window.lbl_matrix->text(), QStringLiteral("Матрица (ATIP): \u2014"));
    QCOMPARE(window.lbl_vendor->text(), QStringLiteral("Производитель: Неизвестен"));
    QCOMPARE(window.lbl_grade->text(), QStringLiteral("Класс аудио-качества: Не определен"));
    QCOMPARE(window.lbl_grade->styleSheet(), ORANGE);
    QCOMPARE(
        window.txt_rec->toPlainText(),
        QStringLiteral("Критическая ошибка выполнения: не удалось запустить поток сканирования"));
    QVERIFY(fake_io::calls().empty());

    // The next click tries again, and that scan runs as usual.
    fake_io::reset(listed_disc(/*hold=*/false));
    QTest::mouseClick(window.btn_run, Qt::LeftButton);
    QTRY_VERIFY(window.btn_run->isEnabled());
    QCOMPARE(window.lbl_matrix->text(), QStringLiteral("Матрица (ATIP): 97m24s01f"));
    QCOMPARE(starts, 2);
}

void WindowTest::threadOverBeforeTheStartReturnsKeepsItsResult() {
    fake_io::reset(listed_disc(/*hold=*/false));
    // The starter returns only after the worker has finished, so the result is already queued when
    // the window checks whether the start succeeded.
    ModernAppWindow window([](QThread& worker) {
        velmora::start_worker(worker);
        worker.wait();
    });

    QTest::mouseClick(window.btn_run, Qt::LeftButton);
    QTRY_VERIFY(window.btn_run->isEnabled());
    // The check for a refused thread runs after the result has been shown.
    QCoreApplication::processEvents();

    // The scan's result stands, not a failure report: a thread that finished early is not taken
    // for a refused one.
    QCOMPARE(window.lbl_matrix->text(), QStringLiteral("Матрица (ATIP): 97m24s01f"));
    QCOMPARE(window.lbl_grade->styleSheet(), GREEN);
    QVERIFY(!window.txt_rec->toPlainText().startsWith(QStringLiteral("Критическая ошибка")));
}

void WindowTest::closingDuringScanWaitsForTheWorker() {
    fake_io::reset(listed_disc(/*hold=*/true));
    // The window lives on the heap so it can be destroyed mid-test. The QPointer becomes null once
    // the worker object is deleted.
    auto window = std::make_unique<ModernAppWindow>();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QTest::mouseClick(window->btn_run, Qt::LeftButton);
    QPointer<velmora::DeviceInterfaceScannerThread> worker = window->thread.get();
    QVERIFY(fake_io::wait_until_held(std::chrono::seconds(10)));
    // The stopped worker holds the one handle it opened.
    QCOMPARE(fake_io::open_handles(), 1);

    // The drive answers only after the window has begun to go away.
    std::jthread drive([] {
        // The release comes about 200 ms into close and reset, so destroying the window must wait
        // for it. The jthread joins at the end of the test.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        fake_io::release();
    });
    window->close();
    window.reset();

    QVERIFY(worker.isNull());
    QCOMPARE(fake_io::open_handles(), 0);
    QCOMPARE(fake_io::stray_closes(), 0);
    // The single handle was closed exactly once, and stray_closes stays at zero.
    QCOMPARE(fake_io::calls_of(fake_io::Function::Close).size(), std::size_t{1});
    // The result that arrived after the window had gone reaches nobody.
    QCoreApplication::processEvents();
}

void WindowTest::closingTheWindowEndsTheLoopWithZero() {
    fake_io::reset(listed_disc(/*hold=*/false));
    ModernAppWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Runs once exec has started: it starts a scan and closes the window at once, and the loop
    // must still end with 0.
    QTimer::singleShot(0, &window, [&window] {
        QTest::mouseClick(window.btn_run, Qt::LeftButton);
        window.close();
    });
    QCOMPARE(QApplication::exec(), 0);
}

QTEST_MAIN(WindowTest)
#include "window_test.moc"

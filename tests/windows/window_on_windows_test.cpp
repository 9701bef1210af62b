// The window on Windows' own platform plugin, with the real Windows backend
// behind its button, in the Wine prefixes that tools/windows-tests.sh prepares:
// one without an optical drive, one with a CD drive that Wine's WMI names
// without a Caption. ctest picks the rows that fit each prefix.

#include <QApplication>
#include <QDir>
#include <QFontDatabase>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QRawFont>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>

#include <algorithm>

#include "app/modern_app_window.h"
#include "databases/templates.h"
#include "probe/drive_identification.h"
#include "probe/recommendation.h"

namespace {

const QString IDLE_CAPTION = QStringLiteral("Опросить привод через SPTI шину");
const QString FAILURE_REPORT = QStringLiteral("Критическая ошибка выполнения: ");

// Presses the button as a user does and waits for the button to come back.
bool scan_through_the_button(velmora::ModernAppWindow& window) {
    QTest::mouseClick(window.btn_run, Qt::LeftButton);
    return QTest::qWaitFor([&window] { return window.btn_run->isEnabled(); }, 60'000);
}

}  // namespace

class WindowOnWindowsTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void cleanupTestCase();

    void scanWithoutDriveShowsTheNoDriveReport();
    void scanOfUnnamedDriveShowsTheFailureReport();
    void fullReportIsDrawnWithTheColourEmojiFontAround();

  private:
    QTemporaryDir work_dir_;
    QString previous_dir_;
};

void WindowOnWindowsTest::initTestCase() {
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("windows"));
    // Each scan loads the databases from the working directory and may write them.
    QVERIFY(work_dir_.isValid());
    previous_dir_ = QDir::currentPath();
    QVERIFY(QDir::setCurrent(work_dir_.path()));
}

void WindowOnWindowsTest::cleanupTestCase() { QDir::setCurrent(previous_dir_); }

void WindowOnWindowsTest::scanWithoutDriveShowsTheNoDriveReport() {
    velmora::ModernAppWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QVERIFY(scan_through_the_button(window));
    QCOMPARE(window.btn_run->text(), IDLE_CAPTION);
    QCOMPARE(window.lbl_drive->text(),
             QStringLiteral("Привод: Физический привод CD/DVD не обнаружен"));
    QCOMPARE(window.lbl_matrix->text(), QStringLiteral("Матрица (ATIP): \u2014"));
    QCOMPARE(window.lbl_grade->text(), QStringLiteral("Класс аудио-качества: Не определен"));
    QCOMPARE(window.txt_rec->toPlainText(),
             QStringLiteral("Вставьте чистую CD-R болванку в привод и повторите попытку."));
}

void WindowOnWindowsTest::scanOfUnnamedDriveShowsTheFailureReport() {
    velmora::ModernAppWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QVERIFY(scan_through_the_button(window));
    QCOMPARE(window.btn_run->text(), IDLE_CAPTION);
    // The query fails on the missing Caption before any field is filled.
    QCOMPARE(window.lbl_drive->text(), QStringLiteral("Привод: Привод не найден"));
    const QString report = window.txt_rec->toPlainText();
    QVERIFY2(report.startsWith(FAILURE_REPORT + QStringLiteral("Caption: ")), qPrintable(report));
}

void WindowOnWindowsTest::fullReportIsDrawnWithTheColourEmojiFontAround() {
    // The report's symbols fall back to whichever font has them; a colour font
    // made of bitmaps only is the one whose missing outline metrics the font
    // engine once read all the same, and crashed on.
    QVERIFY2(QFontDatabase::families().contains(QStringLiteral("Noto Color Emoji")),
             "the colour emoji font is not visible to Wine, so this row would prove nothing");
    velmora::ScanResult result = velmora::DEFAULT_RESULT;
    velmora::compose_recommendation("97m24s01f", *velmora::TEMPLATE_ATIP,
                                    velmora::DEFAULT_DRIVE_INFO, result);
    velmora::ModernAppWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    window.display_results(result);
    const QImage drawn = window.grab().toImage();

    const QString report = QString::fromStdString(result.rec);
    QCOMPARE(window.txt_rec->toPlainText(), report);
    const QList<uint> characters = report.toUcs4();
    QVERIFY2(std::any_of(characters.begin(), characters.end(), [](uint c) { return c > 0xFFFF; }),
             "the report holds no emoji to fall back for");
    QCOMPARE(drawn.size(), window.size() * window.devicePixelRatio());

    // Its metrics come from what the system filled in, never from a buffer that
    // the system refused to fill for a font without outlines.
    QFont emoji(QStringLiteral("Noto Color Emoji"));
    emoji.setPixelSize(16);
    const qreal units_per_em = QRawFont::fromFont(emoji).unitsPerEm();
    QVERIFY2(units_per_em >= 16 && units_per_em <= 16384,
             qPrintable(QString::number(units_per_em)));
}

QTEST_MAIN(WindowOnWindowsTest)
#include "window_on_windows_test.moc"

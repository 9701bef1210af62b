#include "app/modern_app_window.h"

#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QWidget>

#include <utility>

namespace velmora {

namespace {

// Kept in the indented form the sheet was written in: the text is set as is,
// whitespace included.
constexpr char16_t WINDOW_STYLE_SHEET[] =
    u"\n"
    u"            QMainWindow { background-color: #161616; }\n"
    u"            QLabel { color: #ffffff; font-family: 'Segoe UI'; }\n"
    u"            QPushButton {\n"
    u"                background-color: #0078d4; color: white; border-radius: 6px;\n"
    u"                padding: 12px; font-size: 14px; font-weight: bold; font-family: 'Segoe "
    u"UI';\n"
    u"            }\n"
    u"            QPushButton:hover { background-color: #1086e2; }\n"
    u"            QPushButton:disabled { background-color: #444444; color: #888888; }\n"
    u"            QFrame#card { background-color: #222222; border: 1px solid #333333; "
    u"border-radius: 8px; }\n"
    u"            QTextEdit { background-color: #1a1a1a; color: #f0f0f0; border: 1px solid "
    u"#333333; border-radius: 6px; font-size: 13px; font-family: 'Segoe UI'; line-height: 1.4; "
    u"}\n"
    u"        ";

constexpr char16_t CAPTION_IDLE[] = u"Опросить привод через SPTI шину";
constexpr char16_t CAPTION_BUSY[] = u"Прямой опрос контроллера лазера...";

QString with_caption(const char16_t* caption, const std::string& field) {
    return QString::fromUtf16(caption) + QString::fromStdString(field);
}

}  // namespace

QString window_style_sheet() { return QString::fromUtf16(WINDOW_STYLE_SHEET); }

QString grade_style_sheet(const std::string& grade) {
    // Byte-wise search is exact for UTF-8: a code point sequence occurs in the
    // text only where its encoding occurs in the bytes.
    if (grade.find("Premium") != std::string::npos) {
        return QStringLiteral("color: #00ff66; font-weight: bold;");
    }
    if (grade.find("Высокое") != std::string::npos) {
        return QStringLiteral("color: #00d2ff; font-weight: bold;");
    }
    return QStringLiteral("color: #ffaa00; font-weight: bold;");
}

void FinishThenDelete::operator()(DeviceInterfaceScannerThread* worker) const {
    worker->wait();
    delete worker;
}

void start_worker(QThread& worker) { worker.start(); }

ModernAppWindow::ModernAppWindow(std::function<void(QThread&)> start) : start_(std::move(start)) {
    init_ui();
}

void ModernAppWindow::init_ui() {
    setWindowTitle(QStringLiteral("Velmora"));
    setFixedSize(560, 520);
    setStyleSheet(window_style_sheet());

    auto* central = new QWidget;
    setCentralWidget(central);
    auto* layout = new QVBoxLayout(central);
    layout->setSpacing(14);
    layout->setContentsMargins(22, 22, 22, 22);

    auto* title = new QLabel(QStringLiteral("Анализатор CD-R для Hi-End Audio-CD"));
    title->setFont(QFont(QStringLiteral("Segoe UI"), 15, QFont::Bold));
    layout->addWidget(title);

    card = new QFrame;
    card->setObjectName(QStringLiteral("card"));
    auto* card_layout = new QVBoxLayout(card);

    lbl_drive = new QLabel(QStringLiteral("Привод: Ожидание сканирования..."));
    lbl_matrix = new QLabel(QStringLiteral("Матрица (ATIP): —"));
    lbl_vendor = new QLabel(QStringLiteral("Производитель: —"));
    lbl_grade = new QLabel(QStringLiteral("Класс аудио-качества: —"));
    for (QLabel* label : {lbl_drive, lbl_matrix, lbl_vendor, lbl_grade}) {
        label->setFont(QFont(QStringLiteral("Segoe UI"), 11));
    }
    lbl_grade->setFont(QFont(QStringLiteral("Segoe UI"), 11, QFont::Bold));
    card_layout->addWidget(lbl_drive);
    card_layout->addWidget(lbl_matrix);
    card_layout->addWidget(lbl_vendor);
    card_layout->addWidget(lbl_grade);
    layout->addWidget(card);

    auto* rec_label = new QLabel(QStringLiteral("Экспертное аудиофильское заключение:"));
    rec_label->setFont(QFont(QStringLiteral("Segoe UI"), 11, QFont::Bold));
    rec_label->setStyleSheet(QStringLiteral("color: #00d2ff;"));
    layout->addWidget(rec_label);

    txt_rec = new QTextEdit;
    txt_rec->setReadOnly(true);
    txt_rec->setText(QStringLiteral(
        "Вставьте чистую CD-R болванку в оптический привод вашего ПК и нажмите кнопку ниже."));
    layout->addWidget(txt_rec);

    btn_run = new QPushButton(QString::fromUtf16(CAPTION_IDLE));
    connect(btn_run, &QPushButton::clicked, this, &ModernAppWindow::execute_scan);
    layout->addWidget(btn_run);
}

void ModernAppWindow::execute_scan() {
    btn_run->setEnabled(false);
    btn_run->setText(QString::fromUtf16(CAPTION_BUSY));
    // The previous worker delivered its result before the button came back, so
    // replacing it waits at most for its thread to wind down.
    thread.reset(new DeviceInterfaceScannerThread);
    connect(thread.get(), &DeviceInterfaceScannerThread::result_ready, this,
            &ModernAppWindow::display_results);
    start_(*thread);
    if (!thread->isRunning()) {
        // Either the system refused the thread, or it has already run to its
        // end, its result queued ahead of this check. Some Qt versions report
        // both as finished, so only the button tells: a refused scan would
        // keep it disabled for ever.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (!btn_run->isEnabled()) {
                    display_results(thread_refused_result());
                }
            },
            Qt::QueuedConnection);
    }
}

void ModernAppWindow::display_results(const velmora::ScanResult& res) {
    lbl_drive->setText(with_caption(u"Привод: ", res.drive_model));
    lbl_matrix->setText(with_caption(u"Матрица (ATIP): ", res.atip_code));
    lbl_vendor->setText(with_caption(u"Производитель: ", res.vendor));
    lbl_grade->setText(with_caption(u"Класс аудио-качества: ", res.grade));
    lbl_grade->setStyleSheet(grade_style_sheet(res.grade));
    txt_rec->setText(QString::fromStdString(res.rec));
    btn_run->setEnabled(true);
    btn_run->setText(QString::fromUtf16(CAPTION_IDLE));
}

}  // namespace velmora

#pragma once

#include <QMainWindow>
#include <QString>

#include <functional>
#include <memory>

#include "probe/scan_result.h"
#include "probe/scanner_thread.h"

class QFrame;
class QLabel;
class QPushButton;
class QTextEdit;

namespace velmora {

// The window's one sheet; the grade label and the report caption add their own
// colour on top of it.
QString window_style_sheet();

// The own sheet of the grade label for a grade text: green, cyan or orange.
QString grade_style_sheet(const std::string& grade);

// A worker is only ever destroyed once its thread has ended, so neither a new
// scan nor closing the window can pull it out from under a running scan.
struct FinishThenDelete {
    void operator()(DeviceInterfaceScannerThread* worker) const;
};

// Starts a scan's worker on a thread of its own.
void start_worker(QThread& worker);

class ModernAppWindow : public QMainWindow {
    Q_OBJECT

  public:
    // `start` stands in for start_worker where a test needs the system to
    // refuse the thread, or the thread to end before the start returns.
    explicit ModernAppWindow(std::function<void(QThread&)> start = start_worker);

    void execute_scan();
    void display_results(const velmora::ScanResult& res);

    // Views into the window's own widget tree; the tree owns the widgets.
    QFrame* card = nullptr;
    QLabel* lbl_drive = nullptr;
    QLabel* lbl_matrix = nullptr;
    QLabel* lbl_vendor = nullptr;
    QLabel* lbl_grade = nullptr;
    QTextEdit* txt_rec = nullptr;
    QPushButton* btn_run = nullptr;

    // The worker of the latest scan; empty until the first one.
    std::unique_ptr<DeviceInterfaceScannerThread, FinishThenDelete> thread;

  private:
    void init_ui();

    std::function<void(QThread&)> start_;
};

}  // namespace velmora

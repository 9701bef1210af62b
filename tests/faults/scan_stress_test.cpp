// Many scans in a row, each a fresh worker delivering to a receiver on the
// main thread through a queued connection, as the window runs them: the next
// scan starts as soon as the previous result is in, while the previous
// worker's thread may still be winding down. Built with ThreadSanitizer by
// tools/tsan-tests.sh, this is where a race between the worker, the
// delivery and the teardown of finished workers would show.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QObject>
#include <QThread>

#include <functional>
#include <string>
#include <vector>

#include "probe/scan_result.h"
#include "probe/scanner_thread.h"
#include "tests/fake/fake_windows_io.h"
#include "tests/support/working_directory.h"

namespace velmora {
namespace {

constexpr int kScans = 1000;
const std::string kDrive = "ASUS SDRW-08D2S-U USB Device";
const std::string kFailure = "Критическая ошибка выполнения: ";

// A guard against a hang only, far beyond any real wait: a scan whose result
// never comes must fail the test rather than stall the run.
constexpr int kHangGuardMs = 60000;

bool wait_until(const std::function<bool()>& done) {
    QDeadlineTimer deadline(kHangGuardMs);
    while (!done()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

// The scans cycle through every way a scan can end, so that each path of the
// worker runs often, each with its own device traffic.
enum class Outcome { Listed, NoDrive, OpenRefused, NoCode, RequestThrows, CloseFails };
constexpr int kOutcomes = 6;

fake_io::Script script_for(Outcome outcome) {
    fake_io::Script script;
    script.caption = {windows_io::DriveCaption::Kind::Text, kDrive};
    // READ TOC/PMA/ATIP without a lead-in time, READ DISC INFORMATION with
    // 97:24, a listed code.
    const fake_io::Answer no_code{true, 0, {}, {}};
    const fake_io::Answer code{true, 0, {0, 0, 0, 0, 97, 24, 1}, {}};
    switch (outcome) {
        case Outcome::Listed:
            script.answers = {no_code, code};
            break;
        case Outcome::NoDrive:
            script.drive_present = false;
            break;
        case Outcome::OpenRefused:
            script.open_failure = "Отказано в доступе.";
            break;
        case Outcome::NoCode:
            script.answers = {no_code, no_code};
            break;
        case Outcome::RequestThrows:
            script.answers = {fake_io::Answer{true, 0, {}, "устройство не готово"}};
            break;
        case Outcome::CloseFails:
            script.answers = {no_code, code};
            script.close_failure = "Неверный дескриптор.";
            break;
    }
    return script;
}

void expect_result(Outcome outcome, const ScanResult& r) {
    switch (outcome) {
        case Outcome::Listed:
            EXPECT_EQ(r.drive_model, kDrive);
            EXPECT_EQ(r.atip_code, "97m24s01f");
            EXPECT_EQ(r.vendor, "Taiyo Yuden (Japan)");
            EXPECT_TRUE(r.rec.starts_with("📊")) << r.rec;
            break;
        case Outcome::NoDrive:
            EXPECT_EQ(r.drive_model, "Физический привод CD/DVD не обнаружен");
            EXPECT_EQ(r.rec, DEFAULT_RESULT.rec);
            break;
        case Outcome::OpenRefused:
        case Outcome::RequestThrows:
            EXPECT_EQ(r.drive_model, kDrive);
            EXPECT_EQ(r.atip_code, DEFAULT_RESULT.atip_code);
            EXPECT_TRUE(r.rec.starts_with(kFailure)) << r.rec;
            break;
        case Outcome::NoCode:
            EXPECT_EQ(r.atip_code, "Маркер не найден");
            break;
        case Outcome::CloseFails:
            // A close that fails on the normal path is the scan's failure.
            EXPECT_EQ(r.atip_code, DEFAULT_RESULT.atip_code);
            EXPECT_TRUE(r.rec.starts_with(kFailure)) << r.rec;
            break;
    }
}

// The databases are loaded, and written where missing, in the working directory.
using ScanStress = test::WorkingDirectory;

TEST_F(ScanStress, ThousandScansInARowDeliverOneResultEachAndFreeEveryWorker) {
    QObject receiver;
    QThread* const main_thread = QThread::currentThread();
    std::vector<std::vector<ScanResult>> results(kScans);
    int constructed = 0;
    int destroyed = 0;
    int delivered_elsewhere = 0;

    for (int scan = 0; scan < kScans; ++scan) {
        const auto outcome = static_cast<Outcome>(scan % kOutcomes);
        // The previous result is in, so its worker has made its last call
        // into the platform layer; only its thread's exit may still be running.
        fake_io::reset(script_for(outcome));

        auto* worker = new DeviceInterfaceScannerThread;
        ++constructed;
        QObject::connect(worker, &QObject::destroyed, &receiver, [&] { ++destroyed; });
        QObject::connect(worker, &QThread::finished, worker, &QObject::deleteLater);
        QObject::connect(worker, &DeviceInterfaceScannerThread::result_ready, &receiver,
                         [&, scan](const ScanResult& result) {
                             if (QThread::currentThread() != main_thread) {
                                 ++delivered_elsewhere;
                             }
                             results[scan].push_back(result);
                         });
        worker->start();

        ASSERT_TRUE(wait_until([&] { return !results[scan].empty(); }))
            << "scan " << scan << " delivered nothing";
        ASSERT_EQ(results[scan].size(), 1u) << "scan " << scan;
        expect_result(outcome, results[scan].front());
        // Every path closes what it opened before it delivers.
        EXPECT_EQ(fake_io::open_handles(), 0) << "scan " << scan;
        EXPECT_EQ(fake_io::stray_closes(), 0) << "scan " << scan;
        if (HasFailure()) {
            ADD_FAILURE() << "stopped at scan " << scan;
            return;
        }
    }

    ASSERT_TRUE(wait_until([&] { return destroyed == constructed; }))
        << destroyed << " of " << constructed << " workers destroyed";
    // A late second result of any scan would be queued by now.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();

    EXPECT_EQ(constructed, kScans);
    EXPECT_EQ(destroyed, kScans);
    EXPECT_EQ(delivered_elsewhere, 0);
    for (int scan = 0; scan < kScans; ++scan) {
        EXPECT_EQ(results[scan].size(), 1u) << "scan " << scan;
    }
}

}  // namespace
}  // namespace velmora

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}

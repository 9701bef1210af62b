#include "probe/scanner_thread.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <QThread>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "databases/load_databases.h"
#include "databases/templates.h"
#include "probe/recommendation.h"
#include "tests/fake/fake_windows_io.h"
#include "tests/scan/call_sequence.h"
#include "tests/support/working_directory.h"

namespace velmora {

void PrintTo(const ScanResult& r, std::ostream* os) {
    *os << "{" << r.drive_model << " | " << r.atip_code << " | " << r.vendor << " | " << r.grade
        << " | " << r.rec << "}";
}

namespace {

using test::call_sequence;
using test::data_area;
using test::TARGET;

const std::string ERROR = "Критическая ошибка выполнения: ";
const std::string NO_CODE_REPORT =
    "Привод успешно ответил на SPTI запрос, но структура CD-R ATIP пуста.";
const std::string ASUS = "ASUS SDRW-08D2S-U USB Device";

const std::vector<std::string> NAMED{"caption"};
const std::vector<std::string> OPENED{"caption", "open " + TARGET, "lock", "dismount"};

std::vector<std::string> then(std::vector<std::string> start, std::vector<std::string> rest) {
    start.insert(start.end(), rest.begin(), rest.end());
    return start;
}

// What one scan delivered, and where.
struct Delivery {
    std::vector<ScanResult> results;
    std::vector<QThread*> emitting_threads;
    std::vector<QThread*> receiving_threads;
};

// Runs one worker as the window does: a receiver on this thread behind an
// automatic (so queued) connection. The worker's thread is waited for, then
// the queued events are delivered.
Delivery run_scan() {
    Delivery delivery;
    DeviceInterfaceScannerThread worker;
    QObject receiver;
    QObject::connect(
        &worker, &DeviceInterfaceScannerThread::result_ready, &worker,
        [&](const ScanResult&) { delivery.emitting_threads.push_back(QThread::currentThread()); },
        Qt::DirectConnection);
    QObject::connect(&worker, &DeviceInterfaceScannerThread::result_ready, &receiver,
                     [&](const ScanResult& result) {
                         delivery.results.push_back(result);
                         delivery.receiving_threads.push_back(QThread::currentThread());
                     });
    worker.start();
    worker.wait();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();

    EXPECT_EQ(delivery.emitting_threads, std::vector<QThread*>{&worker});
    EXPECT_EQ(delivery.receiving_threads, std::vector<QThread*>{QThread::currentThread()});
    return delivery;
}

ScanResult only_result(const Delivery& delivery) {
    if (delivery.results.size() != 1) {
        ADD_FAILURE() << delivery.results.size() << " results delivered";
        return {};
    }
    return delivery.results.front();
}

// The report that compose_recommendation gives for these inputs: whether the
// worker hands it the right code, database and drive record.
std::string report_for(const std::string& code, const boost::json::value& drive) {
    ScanResult res = DEFAULT_RESULT;
    compose_recommendation(code, *TEMPLATE_ATIP, drive, res);
    return res.rec;
}

class Scan : public test::WorkingDirectory {
  protected:
    static fake_io::Script drive(std::string caption, std::vector<fake_io::Answer> answers = {}) {
        fake_io::Script script;
        script.caption = {windows_io::DriveCaption::Kind::Text, std::move(caption)};
        script.answers = std::move(answers);
        return script;
    }
};

TEST_F(Scan, NoDriveLeavesTheDeviceAloneButLoadsTheDatabases) {
    fake_io::Script script;
    script.drive_present = false;
    fake_io::reset(script);

    ScanResult expected = DEFAULT_RESULT;
    expected.drive_model = "Физический привод CD/DVD не обнаружен";
    EXPECT_EQ(only_result(run_scan()), expected);
    EXPECT_EQ(call_sequence(), NAMED);
    EXPECT_TRUE(std::filesystem::exists(DRIVES_DB_FILE));
    EXPECT_TRUE(std::filesystem::exists(ATIP_DB_FILE));
}

TEST_F(Scan, NoCodeInEitherAnswer) {
    fake_io::reset(drive(ASUS, {{true, 0, {}, {}}, {false, 0, {}, {}}}));

    const ScanResult expected{ASUS, "Маркер не найден", "Неизвестен", "Не определен",
                              NO_CODE_REPORT};
    EXPECT_EQ(only_result(run_scan()), expected);
    EXPECT_EQ(call_sequence(), then(OPENED, {"pass", "pass", "unlock", "close"}));
    EXPECT_EQ(fake_io::open_handles(), 0);
}

TEST_F(Scan, ListedDiscGetsTheFullReportForTheMatchedDrive) {
    // READ DISC INFORMATION forms "97m24s01f", the Taiyo Yuden record.
    fake_io::reset(drive(ASUS, {{true, 8, {}, {}}, {true, 0, data_area(16, {0, 97, 24, 0}), {}}}));

    const boost::json::value& asus = TEMPLATE_DRIVES->as_object().at("SDRW-08D2S-U");
    const ScanResult expected{ASUS, "97m24s01f", "Taiyo Yuden (Japan)", "Premium / Эталон",
                              report_for("97m24s01f", asus)};
    const ScanResult result = only_result(run_scan());
    EXPECT_EQ(result, expected);
    EXPECT_NE(result.rec.find("Склонен к резонансу"), std::string::npos) << result.rec;
    EXPECT_EQ(call_sequence(), then(OPENED, {"pass", "pass", "unlock", "close"}));
}

TEST_F(Scan, UnlistedDiscGetsTheShortReportWithTheDefaultDrive) {
    fake_io::reset(drive("Generic DVD-ROM", {{true, 0, data_area(8, {98, 10, 5}), {}}}));

    const ScanResult expected{
        "Generic DVD-ROM", "98m10s5f", "Редкий OEM", "Требуется ручной тест",
        "Обнаружена матрица (98m10s5f), отсутствующая в файле atip_db.json.\n"
        "Безопасная скорость для вашего привода на основе drives_db.json: 16x."};
    EXPECT_EQ(only_result(run_scan()), expected);
    EXPECT_EQ(call_sequence(), then(OPENED, {"pass", "unlock", "close"}));
}

TEST_F(Scan, EditedDrivesFileTakesEffectAtTheNextScan) {
    fake_io::reset(drive(ASUS, {{true, 0, data_area(8, {98, 10, 5}), {}}}));
    const ScanResult first = only_result(run_scan());
    EXPECT_NE(first.rec.find("drives_db.json: 8x."), std::string::npos) << first.rec;

    std::filesystem::remove(DRIVES_DB_FILE);
    write_file(DRIVES_DB_FILE, R"({"sdrw": {"max_safe_audio_speed": 24}})");
    fake_io::reset(drive(ASUS, {{true, 0, data_area(8, {98, 10, 5}), {}}}));
    const ScanResult second = only_result(run_scan());
    EXPECT_NE(second.rec.find("drives_db.json: 24x."), std::string::npos) << second.rec;
}

struct FailureCase {
    const char* name;
    fake_io::Script script;
    const char* drives_file;  // written before the scan unless null
    ScanResult expected;
    std::vector<std::string> sequence;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class ScanFailure : public Scan, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ScanFailure, IsReportedWithWhatWasStoredAndTheDeviceClosed) {
    const FailureCase& c = GetParam();
    if (c.drives_file != nullptr) {
        write_file(DRIVES_DB_FILE, c.drives_file);
    }
    fake_io::reset(c.script);

    EXPECT_EQ(only_result(run_scan()), c.expected);
    EXPECT_EQ(call_sequence(), c.sequence);
    EXPECT_EQ(fake_io::open_handles(), 0);
    EXPECT_EQ(fake_io::stray_closes(), 0);
}

fake_io::Script with(fake_io::Script script, void (*edit)(fake_io::Script&)) {
    edit(script);
    return script;
}

const fake_io::Script ASUS_DRIVE = [] {
    fake_io::Script script;
    script.caption = {windows_io::DriveCaption::Kind::Text, ASUS};
    return script;
}();

// The text the database accessors give for a drives file of this top level.
std::string walk_failure(const char* drives_file) {
    try {
        as_map(boost::json::parse(drives_file));
    } catch (const Failure& failure) {
        return failure.what();
    }
    return "walked";
}

ScanResult stored(std::string drive_model, std::string rec) {
    ScanResult result = DEFAULT_RESULT;
    result.drive_model = std::move(drive_model);
    result.rec = ERROR + rec;
    return result;
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ScanFailure,
    ::testing::Values(
        FailureCase{"CaptionQueryFails",
                    with(ASUS_DRIVE, [](auto& s) { s.caption_failure = "WMI недоступен"; }),
                    nullptr, stored("Привод не найден", "WMI недоступен"), NAMED},
        FailureCase{"DrivesFileIsAnArray", ASUS_DRIVE, R"([{"SDRW": {}}])",
                    stored(ASUS, walk_failure(R"([{"SDRW": {}}])")), NAMED},
        FailureCase{"CaptionIsNotText",
                    with(ASUS_DRIVE,
                         [](auto& s) {
                             s.caption = {windows_io::DriveCaption::Kind::NotText, "42"};
                         }),
                    nullptr, stored("42", "название привода не является текстом: 42"), NAMED},
        FailureCase{
            "OpenFails",
            with(ASUS_DRIVE, [](auto& s) { s.open_failure = "/dev/sr0: Permission denied"; }),
            nullptr,
            stored(ASUS, "/dev/sr0: Permission denied"),
            {"caption", "open " + TARGET}},
        FailureCase{"RequestThrowsAfterOpen",
                    with(ASUS_DRIVE,
                         [](auto& s) {
                             s.answers = {{true, 0, {}, "шина сброшена"}};
                         }),
                    nullptr, stored(ASUS, "шина сброшена"), then(OPENED, {"pass", "close"})},
        FailureCase{"FailurePathCloseFailsToo",
                    with(ASUS_DRIVE,
                         [](auto& s) {
                             s.answers = {{true, 0, {}, "шина сброшена"}};
                             s.close_failure = "Input/output error";
                         }),
                    nullptr, stored(ASUS, "шина сброшена"), then(OPENED, {"pass", "close"})},
        FailureCase{"NormalCloseFails",
                    with(ASUS_DRIVE, [](auto& s) { s.close_failure = "Input/output error"; }),
                    nullptr, stored(ASUS, "Input/output error"),
                    then(OPENED, {"pass", "pass", "unlock", "close"})},
        FailureCase{
            "DriveRecordWithoutNotes",
            with(ASUS_DRIVE,
                 [](auto& s) {
                     s.answers = {{false, 0, {}, {}}, {true, 0, data_area(0, {97, 24}), {}}};
                 }),
            R"({"SDRW": {"vendor": "ASUS", "type": "Slim", "weight_g": 250,
                        "interface": "USB", "vibration_risk": "HIGH",
                        "max_safe_audio_speed": 8}})",
            ScanResult{ASUS, "97m24s01f", "Taiyo Yuden (Japan)", "Premium / Эталон",
                       ERROR + "'notes'"},
            then(OPENED, {"pass", "pass", "unlock", "close"})}),
    [](const auto& info) { return info.param.name; });

TEST_F(Scan, HeldRequestDelaysTheOnlyResultUntilReleased) {
    fake_io::Script script = drive(ASUS, {{true, 0, data_area(8, {98, 10, 5}), {}}});
    script.hold_pass_through = true;
    fake_io::reset(script);

    std::vector<ScanResult> results;
    DeviceInterfaceScannerThread worker;
    QObject receiver;
    QObject::connect(&worker, &DeviceInterfaceScannerThread::result_ready, &receiver,
                     [&](const ScanResult& result) { results.push_back(result); });
    worker.start();
    ASSERT_TRUE(fake_io::wait_until_held(std::chrono::minutes(1)));
    QCoreApplication::processEvents();
    EXPECT_TRUE(results.empty());
    EXPECT_FALSE(worker.isFinished());

    fake_io::release();
    worker.wait();
    QCoreApplication::processEvents();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].atip_code, "98m10s5f");
}

TEST_F(Scan, SecondScanStartsFromTheDefaults) {
    fake_io::reset(drive(ASUS, {{true, 0, data_area(8, {98, 10, 5}), {}}}));
    EXPECT_EQ(only_result(run_scan()).vendor, "Редкий OEM");

    fake_io::Script none;
    none.drive_present = false;
    fake_io::reset(none);
    ScanResult expected = DEFAULT_RESULT;
    expected.drive_model = "Физический привод CD/DVD не обнаружен";
    EXPECT_EQ(only_result(run_scan()), expected);
}

}  // namespace
}  // namespace velmora

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

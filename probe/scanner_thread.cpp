#include "probe/scanner_thread.h"

#include <exception>
#include <optional>
#include <string>

#include "databases/load_databases.h"
#include "probe/drive_identification.h"
#include "probe/pass_through.h"
#include "probe/recommendation.h"
#include "probe/windows_io.h"

namespace velmora {

namespace {

// The result crosses from the worker to the window by a queued signal.
[[maybe_unused]] const int scan_result_type_id = qRegisterMetaType<velmora::ScanResult>();

constexpr const char* NO_DRIVE = "Физический привод CD/DVD не обнаружен";
constexpr const char* NO_CODE = "Маркер не найден";
constexpr const char* NO_CODE_REPORT =
    "Привод успешно ответил на SPTI запрос, но структура CD-R ATIP пуста.";
constexpr const char* FAILURE_REPORT = "Критическая ошибка выполнения: ";

// Every step of a scan that can fail. Returns once `res` holds the outcome;
// the one emission is the caller's.
void scan(ScanResult& res, std::optional<windows_io::DeviceHandle>& handle) {
    const Databases databases = load_databases();

    const std::optional<DriveName> drive_name = query_drive_name();
    if (!drive_name) {
        res.drive_model = NO_DRIVE;
        return;
    }
    res.drive_model = drive_name->text;

    const boost::json::value matched_drive_info =
        match_drive_record(*drive_name, *databases.drives_db);

    const std::optional<std::string> atip_string = read_atip_code(handle);
    if (!atip_string) {
        res.atip_code = NO_CODE;
        res.rec = NO_CODE_REPORT;
        return;
    }
    res.atip_code = *atip_string;

    compose_recommendation(*atip_string, *databases.atip_db, matched_drive_info, res);
}

void fail(ScanResult& res, std::optional<windows_io::DeviceHandle>& handle,
          const char* text) noexcept {
    try {
        res.rec = std::string(FAILURE_REPORT) + text;
    } catch (...) {
        try {
            res.rec = FAILURE_REPORT;
        } catch (...) {
        }
    }
    // No unlock here: the volume is released with the handle.
    if (handle) {
        const windows_io::DeviceHandle device = *handle;
        handle.reset();
        try {
            windows_io::close_device(device);
        } catch (...) {
        }
    }
}

}  // namespace

ScanResult thread_refused_result() {
    ScanResult res = DEFAULT_RESULT;
    res.rec = std::string(FAILURE_REPORT) + "не удалось запустить поток сканирования";
    return res;
}

void DeviceInterfaceScannerThread::run() {
    ScanResult res = DEFAULT_RESULT;
    std::optional<windows_io::DeviceHandle> handle;
    try {
        scan(res, handle);
    } catch (const std::exception& error) {
        fail(res, handle, error.what());
    } catch (...) {
        fail(res, handle, "неизвестная ошибка");
    }
    // Nothing may leave a thread's run; a result that cannot even be copied
    // into the queued event is lost with the scan.
    try {
        emit result_ready(res);
    } catch (...) {
    }
}

}  // namespace velmora

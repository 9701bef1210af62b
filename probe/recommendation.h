#pragma once

#include <string>

#include "databases/records.h"
#include "probe/scan_result.h"

namespace velmora {

// Looks `atip_string` up in `atip_db` and fills `vendor`, `grade` and `rec` of
// `res`: the speed rule and the full report for a listed disc, the short report
// for an unlisted one. Throws Failure on a missing or ill-typed record member;
// what was stored before the failure stays in `res`.
void compose_recommendation(const std::string& atip_string, const boost::json::value& atip_db,
                            const boost::json::value& matched_drive_info, ScanResult& res);

}  // namespace velmora

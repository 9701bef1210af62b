#pragma once

#include "databases/records.h"

namespace velmora {

// The built-in databases: written into a missing file and used in place of a
// file that cannot be read. Built before main() runs and never changed after.
extern const Database TEMPLATE_DRIVES;
extern const Database TEMPLATE_ATIP;

// The record that every generated ATIP key of TEMPLATE_ATIP receives.
extern const boost::json::value GENERATED_ATIP_RECORD;

}  // namespace velmora

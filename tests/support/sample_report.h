// The one hand-built report of the tests, for every test that needs a whole
// report: the JSON writer and its golden file, the reader, the summary, the
// database layer and the benchmarks. A test that needs a value of its own
// changes a copy of it.
#pragma once

#include "report/audit_report.h"

namespace quilmor::testing {

// The BitLocker recovery password the sample holds.
inline constexpr char kSampleRecoveryKey[] =
    "123456-234567-345678-456789-567890-678901-789012-890123";

// A report with every kind of value: non-empty lists of every element kind,
// optionals both absent and present (some present but empty), a negative
// temperature, texts needing escapes, non-ASCII text, the largest u64 and a
// float that is not finite. Its pretty JSON form is the golden file
// tests/report/golden/report_pretty.json.
AuditReport sample_report();

}  // namespace quilmor::testing

// Fuzz target: the index pages. The input is laid over R.idx of the work
// table from the first page on (header and definitions from the template);
// the table is then either read or written to once (a row appended, changed
// or deleted, as a hash of the input chooses). The memos are not read back:
// the input does not reach them. The only failure allowed is an engine error.
#include <cstddef>
#include <cstdint>

#include "tests/fuzz/fuzz_table_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    using namespace fuzz_table;
    const std::string& base = Template().Files.at("R.idx");
    OfferSeed("sound", base.substr(25088, 3 * 1024));
    ReadAndWrite(DamagedOverlay("R.idx", 25088, Data, Size), LeavesAsIs(base, 25088, Data, Size),
                 {.Blobs = false, .Indexes = true}, {}, OperationOf(Data, Size));
    return 0;
}
